#include "engine/ImageFiles.h"

#include "engine/FileExtensions.h"

namespace Lumivex {

using namespace DirectX;

HRESULT LoadImageByExtension(ScratchImage& image, const std::wstring& fileType, const std::wstring& path) {
  if (HasFileType(fileType, DdsExtensions)) return LoadFromDDSFile(path.c_str(), DDS_FLAGS_NONE, nullptr, image);
  if (HasFileType(fileType, TgaExtensions)) return LoadFromTGAFile(path.c_str(), nullptr, image);
  if (HasFileType(fileType, HdrExtensions)) return LoadFromHDRFile(path.c_str(), nullptr, image);
  if (HasFileType(fileType, WicExtensions)) {
    return LoadFromWICFile(path.c_str(), WIC_FLAGS_NONE, nullptr, image, nullptr);
  }
  return E_INVALIDARG;
}

HRESULT SaveImageByExtension(const Image& image, const std::wstring& fileType, const std::wstring& path) {
  if (HasFileType(fileType, DdsExtensions)) {
    TexMetadata metadata;
    metadata.width = image.width;
    metadata.height = image.height;
    metadata.depth = 1;
    metadata.arraySize = 1;
    metadata.mipLevels = 1;
    metadata.miscFlags = 0;
    metadata.miscFlags2 = 0;
    metadata.format = image.format;
    metadata.dimension = TEX_DIMENSION_TEXTURE2D;
    return SaveToDDSFile(&image, 1, metadata, DDS_FLAGS_NONE, path.c_str());
  }
  if (HasFileType(fileType, TgaExtensions)) return SaveToTGAFile(image, path.c_str());
  if (HasFileType(fileType, HdrExtensions)) return SaveToHDRFile(image, path.c_str());
  const std::pair<const ExtensionList*, WICCodecs> wicWriters[] = {
      {&BmpExtensions, WIC_CODEC_BMP},   {&JpegExtensions, WIC_CODEC_JPEG}, {&PngExtensions, WIC_CODEC_PNG},
      {&TiffExtensions, WIC_CODEC_TIFF}, {&WmpExtensions, WIC_CODEC_WMP},
  };
  for (const auto& [list, codec] : wicWriters) {
    if (HasFileType(fileType, *list)) {
      return SaveToWICFile(image, WIC_FLAGS_NONE, GetWICCodec(codec), path.c_str(), nullptr, nullptr);
    }
  }
  return E_INVALIDARG;
}

}  // namespace Lumivex
