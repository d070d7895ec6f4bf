/*
 * Maps a file's type to the image library's DDS, TGA, HDR or WIC routines for loading, reading
 * only the header, and saving, and tells which pixel formats are read as floats. Each dispatcher
 * checks the lists in a fixed order and answers E_INVALIDARG when the type is in none of them.
 */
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

HRESULT ReadImageHeaderByExtension(TexMetadata& metadata, const std::wstring& fileType, const std::wstring& path) {
  if (HasFileType(fileType, DdsExtensions)) return GetMetadataFromDDSFile(path.c_str(), DDS_FLAGS_NONE, metadata);
  if (HasFileType(fileType, TgaExtensions)) return GetMetadataFromTGAFile(path.c_str(), metadata);
  if (HasFileType(fileType, HdrExtensions)) return GetMetadataFromHDRFile(path.c_str(), metadata);
  if (HasFileType(fileType, WicExtensions)) return GetMetadataFromWICFile(path.c_str(), WIC_FLAGS_NONE, metadata);
  return E_INVALIDARG;
}

// True for float, normalized, shared-exponent and block-compressed formats listed here; every
// format not listed, among them the typeless, integer and depth formats, gives false.
bool IsSampledAsFloat(DXGI_FORMAT format) {
  switch (format) {
    case DXGI_FORMAT_R32G32B32A32_FLOAT:
    case DXGI_FORMAT_R32G32B32_FLOAT:
    case DXGI_FORMAT_R16G16B16A16_FLOAT:
    case DXGI_FORMAT_R16G16B16A16_UNORM:
    case DXGI_FORMAT_R16G16B16A16_SNORM:
    case DXGI_FORMAT_R32G32_FLOAT:
    case DXGI_FORMAT_R10G10B10A2_UNORM:
    case DXGI_FORMAT_R11G11B10_FLOAT:
    case DXGI_FORMAT_R8G8B8A8_UNORM:
    case DXGI_FORMAT_R8G8B8A8_UNORM_SRGB:
    case DXGI_FORMAT_R8G8B8A8_SNORM:
    case DXGI_FORMAT_R16G16_FLOAT:
    case DXGI_FORMAT_R16G16_UNORM:
    case DXGI_FORMAT_R16G16_SNORM:
    case DXGI_FORMAT_R32_FLOAT:
    case DXGI_FORMAT_R8G8_UNORM:
    case DXGI_FORMAT_R8G8_SNORM:
    case DXGI_FORMAT_R16_FLOAT:
    case DXGI_FORMAT_R16_UNORM:
    case DXGI_FORMAT_R16_SNORM:
    case DXGI_FORMAT_R8_UNORM:
    case DXGI_FORMAT_R8_SNORM:
    case DXGI_FORMAT_A8_UNORM:
    case DXGI_FORMAT_R9G9B9E5_SHAREDEXP:
    case DXGI_FORMAT_BC1_UNORM:
    case DXGI_FORMAT_BC1_UNORM_SRGB:
    case DXGI_FORMAT_BC2_UNORM:
    case DXGI_FORMAT_BC2_UNORM_SRGB:
    case DXGI_FORMAT_BC3_UNORM:
    case DXGI_FORMAT_BC3_UNORM_SRGB:
    case DXGI_FORMAT_BC4_UNORM:
    case DXGI_FORMAT_BC4_SNORM:
    case DXGI_FORMAT_BC5_UNORM:
    case DXGI_FORMAT_BC5_SNORM:
    case DXGI_FORMAT_B5G6R5_UNORM:
    case DXGI_FORMAT_B5G5R5A1_UNORM:
    case DXGI_FORMAT_B8G8R8A8_UNORM:
    case DXGI_FORMAT_B8G8R8X8_UNORM:
    case DXGI_FORMAT_B8G8R8A8_UNORM_SRGB:
    case DXGI_FORMAT_B8G8R8X8_UNORM_SRGB:
    case DXGI_FORMAT_BC6H_UF16:
    case DXGI_FORMAT_BC6H_SF16:
    case DXGI_FORMAT_BC7_UNORM:
    case DXGI_FORMAT_BC7_UNORM_SRGB:
    case DXGI_FORMAT_B4G4R4A4_UNORM:
      return true;
    default:
      return false;
  }
}

HRESULT SaveImageByExtension(const Image& image, const std::wstring& fileType, const std::wstring& path) {
  if (HasFileType(fileType, DdsExtensions)) {
    // The DDS writer takes a description of the whole texture, so the single image is described as
    // one 2D texture with one array slice and one mip level in the image's own format and size.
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
  // Each writable WIC type has its own list and codec; the first list holding the type decides the
  // codec, and a type readable through WIC but in none of these lists is refused.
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
