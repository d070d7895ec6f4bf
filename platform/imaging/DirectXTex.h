// The image library the program reads and writes image files with, and reads
// GPU textures back with: DirectXTex's names, our own signatures, on
// OpenImageIO (DDS, TGA, Radiance HDR, BMP, JPEG, PNG, TIFF) and jxrlib (JPEG XR).
//
// Readers are chosen by the caller (by file type), never by guessing from the
// content. Only the first image of a file is read. Decoded pixels keep their
// precision: 8-bit RGBA -> R8G8B8A8_UNORM, 16-bit -> R16G16B16A16_UNORM, half ->
// R16G16B16A16_FLOAT, float and Radiance -> R32G32B32A32_FLOAT, grey -> R8_UNORM,
// R16_UNORM, R16_FLOAT or R32_FLOAT; RGB without alpha gets alpha 1.
// A file that is not a regular file, is malformed, or claims more than
// kMaxImageSide pixels a side or kMaxImageBytes of pixels fails with an HRESULT
// before anything large is allocated.
//
// Writers into 8-bit containers (BMP, JPEG, PNG, TIFF, JPEG XR, TGA) encode
// float pixels, taken as linear, with the sRGB curve; Radiance HDR is written
// in float. UNORM pixels are written as they are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/d3d11/D3D11.h"

namespace DirectX {

constexpr size_t kMaxImageSide = 16384;
constexpr size_t kMaxImageBytes = size_t(1) << 30;

enum TEX_DIMENSION : uint32_t {
  TEX_DIMENSION_TEXTURE1D = 2,
  TEX_DIMENSION_TEXTURE2D = 3,
  TEX_DIMENSION_TEXTURE3D = 4,
};

enum DDS_FLAGS : uint32_t { DDS_FLAGS_NONE = 0 };
enum WIC_FLAGS : uint32_t { WIC_FLAGS_NONE = 0 };

enum WICCodecs : uint32_t {
  WIC_CODEC_BMP = 1,
  WIC_CODEC_JPEG = 2,
  WIC_CODEC_PNG = 3,
  WIC_CODEC_TIFF = 4,
  WIC_CODEC_GIF = 5,
  WIC_CODEC_WMP = 6,
  WIC_CODEC_ICO = 7,
};

// Identifies a container format (the platform's is a GUID).
struct ContainerFormat {
  WICCodecs codec;
  bool operator==(const ContainerFormat&) const = default;
};
const ContainerFormat& GetWICCodec(WICCodecs codec);

struct TexMetadata {
  size_t width = 0;
  size_t height = 0;
  size_t depth = 1;
  size_t arraySize = 1;
  size_t mipLevels = 1;
  uint32_t miscFlags = 0;
  uint32_t miscFlags2 = 0;
  DXGI_FORMAT format = DXGI_FORMAT_UNKNOWN;
  TEX_DIMENSION dimension = TEX_DIMENSION_TEXTURE2D;
};

// One image record: rows of rowPitch bytes; pixels point into a ScratchImage.
struct Image {
  size_t width;
  size_t height;
  DXGI_FORMAT format;
  size_t rowPitch;
  size_t slicePitch;
  uint8_t* pixels;
};

// Owns the pixel memory of a set of 2D images (array items x mip levels, rows
// packed without padding). Uncompressed formats only.
class ScratchImage {
 public:
  ScratchImage() = default;
  ScratchImage(ScratchImage&&) noexcept = default;
  ScratchImage& operator=(ScratchImage&&) noexcept = default;

  // E_INVALIDARG for a zero size or too many mip levels, HRESULT_FROM_WIN32
  // (ERROR_NOT_SUPPORTED) for a format without a fixed pixel size,
  // E_OUTOFMEMORY beyond kMaxImageBytes.
  HRESULT Initialize2D(DXGI_FORMAT format, size_t width, size_t height, size_t arraySize, size_t mipLevels);
  void Release();

  const TexMetadata& GetMetadata() const { return metadata_; }
  // Null when out of range (or for a slice other than 0).
  const Image* GetImage(size_t mip, size_t item, size_t slice) const;
  const Image* GetImages() const { return images_.empty() ? nullptr : images_.data(); }
  size_t GetImageCount() const { return images_.size(); }
  uint8_t* GetPixels() const { return pixels_.get(); }
  size_t GetPixelsSize() const { return pixelsSize_; }

 private:
  TexMetadata metadata_;
  std::vector<Image> images_;
  std::unique_ptr<uint8_t[]> pixels_;
  size_t pixelsSize_ = 0;
};

// Bits of one pixel of an uncompressed format, 0 for the others.
size_t BitsPerPixel(DXGI_FORMAT format);

// Readers. `metadata` may be null. On failure `image` is left empty.
HRESULT LoadFromDDSFile(const wchar_t* path, DDS_FLAGS flags, TexMetadata* metadata, ScratchImage& image);
HRESULT LoadFromTGAFile(const wchar_t* path, TexMetadata* metadata, ScratchImage& image);
HRESULT LoadFromHDRFile(const wchar_t* path, TexMetadata* metadata, ScratchImage& image);
// The decoder is chosen by the path's type: BMP, JPEG, PNG, TIFF or JPEG XR
// (".wdp", ".hdp", ".jxr"); another type gives WINCODEC_ERR_COMPONENTNOTFOUND.
using WicMetadataCallback = std::function<void(const void*)>;
HRESULT LoadFromWICFile(const wchar_t* path, WIC_FLAGS flags, TexMetadata* metadata, ScratchImage& image,
                        WicMetadataCallback getMetadata = nullptr);

// The first image's width and height from the file's header alone, read as
// the reader above of the same name would read it; no pixels are decoded.
HRESULT GetMetadataFromDDSFile(const wchar_t* path, DDS_FLAGS flags, TexMetadata& metadata);
HRESULT GetMetadataFromTGAFile(const wchar_t* path, TexMetadata& metadata);
HRESULT GetMetadataFromHDRFile(const wchar_t* path, TexMetadata& metadata);
HRESULT GetMetadataFromWICFile(const wchar_t* path, WIC_FLAGS flags, TexMetadata& metadata);

// Writers. A file that cannot be written completely is removed.
HRESULT SaveToDDSFile(const Image* images, size_t imageCount, const TexMetadata& metadata, DDS_FLAGS flags,
                      const wchar_t* path);
HRESULT SaveToTGAFile(const Image& image, const wchar_t* path);
HRESULT SaveToHDRFile(const Image& image, const wchar_t* path);
using WicPropertyCallback = std::function<void(void*)>;
HRESULT SaveToWICFile(const Image& image, WIC_FLAGS flags, const ContainerFormat& containerFormat, const wchar_t* path,
                      const void* targetFormat = nullptr, WicPropertyCallback setCustomProperties = nullptr);

// Reads a 2D texture back into `result` (every array item and mip level) through
// a staging copy: E_INVALIDARG for a missing argument or a resource that is no
// 2D texture, HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED) for multisampled textures,
// else the codes of the device and context calls.
HRESULT CaptureTexture(ID3D11Device* device, ID3D11DeviceContext* context, ID3D11Resource* source,
                       ScratchImage& result);

constexpr HRESULT WINCODEC_ERR_COMPONENTNOTFOUND = MakeHResult(0x88982F50u);

}  // namespace DirectX
