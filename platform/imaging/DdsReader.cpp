#include "platform/imaging/DdsReader.h"

#include <cstdint>
#include <cstring>
#include <fstream>

#include "platform/imaging/FileChecks.h"
#include "platform/storage/Win32Errors.h"

namespace DirectX::detail {
namespace {

constexpr uint32_t kMagic = 0x20534444;  // "DDS "
constexpr uint32_t kFourCcDx10 = 0x30315844;
constexpr uint32_t DDPF_ALPHAPIXELS = 0x1, DDPF_FOURCC = 0x4, DDPF_RGB = 0x40, DDPF_LUMINANCE = 0x20000;
constexpr size_t kHeaderBytes = 4 + 124;
constexpr size_t kDx10Bytes = 20;

uint32_t Word(const uint8_t* bytes, size_t index) {
  uint32_t value;
  std::memcpy(&value, bytes + 4 * index, 4);
  return value;
}

// The DXGI format the classic pixel-format block describes, or UNKNOWN.
DXGI_FORMAT ClassicFormat(const uint8_t* pf) {
  const uint32_t flags = Word(pf, 1), fourCC = Word(pf, 2), bits = Word(pf, 3);
  const uint32_t r = Word(pf, 4), g = Word(pf, 5), b = Word(pf, 6), a = Word(pf, 7);
  if (flags & DDPF_FOURCC) {
    switch (fourCC) {
      case 36:
        return DXGI_FORMAT_R16G16B16A16_UNORM;
      case 111:
        return DXGI_FORMAT_R16_FLOAT;
      case 113:
        return DXGI_FORMAT_R16G16B16A16_FLOAT;
      case 114:
        return DXGI_FORMAT_R32_FLOAT;
      case 116:
        return DXGI_FORMAT_R32G32B32A32_FLOAT;
      default:
        return DXGI_FORMAT_UNKNOWN;
    }
  }
  if ((flags & DDPF_RGB) && bits == 32) {
    const bool alpha = (flags & DDPF_ALPHAPIXELS) && a == 0xFF000000u;
    if (r == 0xFF && g == 0xFF00 && b == 0xFF0000 && alpha) return DXGI_FORMAT_R8G8B8A8_UNORM;
    if (r == 0xFF0000 && g == 0xFF00 && b == 0xFF)
      return alpha ? DXGI_FORMAT_B8G8R8A8_UNORM : DXGI_FORMAT_B8G8R8X8_UNORM;
  }
  if ((flags & DDPF_LUMINANCE) && !(flags & DDPF_ALPHAPIXELS)) {
    if (bits == 8 && r == 0xFF) return DXGI_FORMAT_R8_UNORM;
    if (bits == 16 && r == 0xFFFF) return DXGI_FORMAT_R16_UNORM;
  }
  return DXGI_FORMAT_UNKNOWN;
}

}  // namespace

HRESULT ReadUncompressedDds(const std::filesystem::path& path, TexMetadata* metadata, ScratchImage& image) {
  image.Release();
  if (HRESULT hr = CheckReadableFile(path); FAILED(hr)) return hr;
  std::ifstream in(path, std::ios::binary);
  uint8_t header[kHeaderBytes + kDx10Bytes] = {};
  in.read(reinterpret_cast<char*>(header), kHeaderBytes);
  if (in.gcount() != static_cast<std::streamsize>(kHeaderBytes) || Word(header, 0) != kMagic ||
      Word(header, 1) != 124 || Word(header, 19) != 32)
    return E_INVALID_DATA;
  const uint32_t height = Word(header, 3), width = Word(header, 4);
  const uint8_t* pixelFormat = header + 4 + 72;

  DXGI_FORMAT format;
  size_t dataOffset = kHeaderBytes;
  if ((Word(pixelFormat, 1) & DDPF_FOURCC) && Word(pixelFormat, 2) == kFourCcDx10) {
    in.read(reinterpret_cast<char*>(header + kHeaderBytes), kDx10Bytes);
    if (in.gcount() != static_cast<std::streamsize>(kDx10Bytes)) return E_INVALID_DATA;
    format = static_cast<DXGI_FORMAT>(Word(header + kHeaderBytes, 0));
    const uint32_t dimension = Word(header + kHeaderBytes, 1);
    if (dimension < 2 || dimension > 4) return E_INVALID_DATA;
    dataOffset += kDx10Bytes;
    if (BitsPerPixel(format) == 0 || BitsPerPixel(format) % 8 != 0) return S_FALSE;
  } else {
    format = ClassicFormat(pixelFormat);
    if (format == DXGI_FORMAT_UNKNOWN) return S_FALSE;
  }

  const size_t bytesPerPixel = BitsPerPixel(format) / 8;
  if (HRESULT hr = CheckImageSize(width, height, 1, bytesPerPixel); FAILED(hr)) return hr;
  // The first image (top level of the first item, or first slice) comes first.
  const uint64_t needed = dataOffset + uint64_t(width) * height * bytesPerPixel;
  std::error_code sizeError;
  if (std::filesystem::file_size(path, sizeError) < needed || sizeError) return E_HANDLE_EOF;
  if (HRESULT hr = image.Initialize2D(format, width, height, 1, 1); FAILED(hr)) return hr;
  const Image& target = *image.GetImage(0, 0, 0);
  in.read(reinterpret_cast<char*>(target.pixels), static_cast<std::streamsize>(target.slicePitch));
  if (in.gcount() != static_cast<std::streamsize>(target.slicePitch)) {
    image.Release();
    return E_HANDLE_EOF;
  }
  if (metadata) *metadata = image.GetMetadata();
  return S_OK;
}

}  // namespace DirectX::detail
