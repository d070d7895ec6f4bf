/*
 * Provides the image container the readers fill: pixel sizes of DXGI formats, a ScratchImage that
 * keeps one heap block for all its images with an Image record per array item and mip level, and a
 * table of WIC codec records. Initialize2D sizes and lays out the block, GetImage indexes the
 * records, and Release drops both, so Image pointers stay valid only until the next Initialize2D
 * or Release.
 */
#include <algorithm>
#include <new>

#include "platform/imaging/DirectXTex.h"
#include "platform/storage/Win32Errors.h"

namespace DirectX {

// 0 means the format is not listed here; callers treat 0 as not supported.
size_t BitsPerPixel(DXGI_FORMAT format) {
  switch (format) {
    case DXGI_FORMAT_R32G32B32A32_TYPELESS:
    case DXGI_FORMAT_R32G32B32A32_FLOAT:
    case DXGI_FORMAT_R32G32B32A32_UINT:
    case DXGI_FORMAT_R32G32B32A32_SINT:
      return 128;
    case DXGI_FORMAT_R32G32B32_TYPELESS:
    case DXGI_FORMAT_R32G32B32_FLOAT:
    case DXGI_FORMAT_R32G32B32_UINT:
    case DXGI_FORMAT_R32G32B32_SINT:
      return 96;
    case DXGI_FORMAT_R16G16B16A16_TYPELESS:
    case DXGI_FORMAT_R16G16B16A16_FLOAT:
    case DXGI_FORMAT_R16G16B16A16_UNORM:
    case DXGI_FORMAT_R16G16B16A16_UINT:
    case DXGI_FORMAT_R16G16B16A16_SNORM:
    case DXGI_FORMAT_R16G16B16A16_SINT:
    case DXGI_FORMAT_R32G32_TYPELESS:
    case DXGI_FORMAT_R32G32_FLOAT:
    case DXGI_FORMAT_R32G32_UINT:
    case DXGI_FORMAT_R32G32_SINT:
    case DXGI_FORMAT_R32G8X24_TYPELESS:
    case DXGI_FORMAT_D32_FLOAT_S8X24_UINT:
      return 64;
    case DXGI_FORMAT_R10G10B10A2_TYPELESS:
    case DXGI_FORMAT_R10G10B10A2_UNORM:
    case DXGI_FORMAT_R10G10B10A2_UINT:
    case DXGI_FORMAT_R11G11B10_FLOAT:
    case DXGI_FORMAT_R8G8B8A8_TYPELESS:
    case DXGI_FORMAT_R8G8B8A8_UNORM:
    case DXGI_FORMAT_R8G8B8A8_UNORM_SRGB:
    case DXGI_FORMAT_R8G8B8A8_UINT:
    case DXGI_FORMAT_R8G8B8A8_SNORM:
    case DXGI_FORMAT_R8G8B8A8_SINT:
    case DXGI_FORMAT_R16G16_TYPELESS:
    case DXGI_FORMAT_R16G16_FLOAT:
    case DXGI_FORMAT_R16G16_UNORM:
    case DXGI_FORMAT_R16G16_UINT:
    case DXGI_FORMAT_R16G16_SNORM:
    case DXGI_FORMAT_R16G16_SINT:
    case DXGI_FORMAT_R32_TYPELESS:
    case DXGI_FORMAT_D32_FLOAT:
    case DXGI_FORMAT_R32_FLOAT:
    case DXGI_FORMAT_R32_UINT:
    case DXGI_FORMAT_R32_SINT:
    case DXGI_FORMAT_R24G8_TYPELESS:
    case DXGI_FORMAT_D24_UNORM_S8_UINT:
    case DXGI_FORMAT_B8G8R8A8_UNORM:
    case DXGI_FORMAT_B8G8R8X8_UNORM:
      return 32;
    case DXGI_FORMAT_R8G8_TYPELESS:
    case DXGI_FORMAT_R8G8_UNORM:
    case DXGI_FORMAT_R8G8_UINT:
    case DXGI_FORMAT_R8G8_SNORM:
    case DXGI_FORMAT_R8G8_SINT:
    case DXGI_FORMAT_R16_TYPELESS:
    case DXGI_FORMAT_R16_FLOAT:
    case DXGI_FORMAT_D16_UNORM:
    case DXGI_FORMAT_R16_UNORM:
    case DXGI_FORMAT_R16_UINT:
    case DXGI_FORMAT_R16_SNORM:
    case DXGI_FORMAT_R16_SINT:
      return 16;
    case DXGI_FORMAT_R8_TYPELESS:
    case DXGI_FORMAT_R8_UNORM:
    case DXGI_FORMAT_R8_UINT:
    case DXGI_FORMAT_R8_SNORM:
    case DXGI_FORMAT_R8_SINT:
    case DXGI_FORMAT_A8_UNORM:
      return 8;
    default:
      return 0;
  }
}

HRESULT ScratchImage::Initialize2D(DXGI_FORMAT format, size_t width, size_t height, size_t arraySize,
                                   size_t mipLevels) {
  // Released first, so any failure below leaves an empty image.
  Release();
  if (width == 0 || height == 0 || arraySize == 0 || mipLevels == 0) return E_INVALIDARG;
  size_t maxLevels = 1;
  // Counts levels down to a 1-pixel side: a 512 side gives 10 levels.
  for (size_t side = std::max(width, height); side > 1; side /= 2) ++maxLevels;
  if (mipLevels > maxLevels || width > kMaxImageSide || height > kMaxImageSide || arraySize > 2048) return E_INVALIDARG;
  const size_t bits = BitsPerPixel(format);
  if (bits == 0 || bits % 8 != 0) return E_NOT_SUPPORTED;
  const size_t bytesPerPixel = bits / 8;

  size_t total = 0;
  for (size_t mip = 0, w = width, h = height; mip < mipLevels;
       ++mip, w = std::max<size_t>(1, w / 2), h = std::max<size_t>(1, h / 2))
    total += w * h * bytesPerPixel;
  // Compared by division before multiplying, so total times arraySize cannot overflow or exceed
  // kMaxImageBytes.
  if (total > kMaxImageBytes / arraySize) return E_OUTOFMEMORY;
  total *= arraySize;

  // nothrow new, so an allocation failure comes back as E_OUTOFMEMORY instead of an exception.
  std::unique_ptr<uint8_t[]> pixels(new (std::nothrow) uint8_t[total]);
  if (!pixels) return E_OUTOFMEMORY;
  std::vector<Image> images;
  images.reserve(arraySize * mipLevels);
  uint8_t* next = pixels.get();
  // Items are laid out one after another, each with its levels from largest to smallest and rows
  // packed (rowPitch is width times pixel bytes); GetImage's index depends on this order.
  for (size_t item = 0; item < arraySize; ++item) {
    for (size_t mip = 0, w = width, h = height; mip < mipLevels;
         ++mip, w = std::max<size_t>(1, w / 2), h = std::max<size_t>(1, h / 2)) {
      images.push_back(Image{w, h, format, w * bytesPerPixel, w * h * bytesPerPixel, next});
      next += w * h * bytesPerPixel;
    }
  }
  // Depth is always 1; state is committed only after every step has succeeded.
  metadata_ = TexMetadata{width, height, 1, arraySize, mipLevels, 0, 0, format, TEX_DIMENSION_TEXTURE2D};
  images_ = std::move(images);
  pixels_ = std::move(pixels);
  pixelsSize_ = total;
  return S_OK;
}

void ScratchImage::Release() {
  metadata_ = TexMetadata{};
  images_.clear();
  pixels_.reset();
  pixelsSize_ = 0;
}

const Image* ScratchImage::GetImage(size_t mip, size_t item, size_t slice) const {
  // Only 2D images: slice must be 0, and any index out of range gives nullptr.
  if (mip >= metadata_.mipLevels || item >= metadata_.arraySize || slice != 0 || images_.empty()) return nullptr;
  return &images_[item * metadata_.mipLevels + mip];
}

const ContainerFormat& GetWICCodec(WICCodecs codec) {
  // Index 0 stands for an unknown codec, which no writer accepts.
  static const ContainerFormat formats[] = {{WICCodecs(0)},   {WIC_CODEC_BMP}, {WIC_CODEC_JPEG}, {WIC_CODEC_PNG},
                                            {WIC_CODEC_TIFF}, {WIC_CODEC_GIF}, {WIC_CODEC_WMP},  {WIC_CODEC_ICO}};
  // The table is indexed by the codec's value, so entry i must hold codec i; a value past
  // WIC_CODEC_ICO falls back to the unknown entry.
  return formats[codec <= WIC_CODEC_ICO ? static_cast<size_t>(codec) : 0];
}

}  // namespace DirectX
