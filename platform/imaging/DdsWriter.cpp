/*
 * Encodes one uncompressed image as a DDS file in memory: the magic word, the 124-byte classic
 * header, a DX10 header only when the classic masks cannot describe the format, then the pixel
 * rows packed without padding. ClassicPixelFormat picks the header form; EncodeDds checks the
 * size, fills the header and appends each piece in file order.
 */
#include "platform/imaging/DdsWriter.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "platform/imaging/FileChecks.h"
#include "platform/storage/Win32Errors.h"

namespace DirectX::detail {
namespace {

constexpr uint32_t kMagic = 0x20534444;  // "DDS "
constexpr uint32_t kFourCcDx10 = 0x30315844;
constexpr uint32_t DDSD_CAPS = 0x1, DDSD_HEIGHT = 0x2, DDSD_WIDTH = 0x4, DDSD_PITCH = 0x8, DDSD_PIXELFORMAT = 0x1000;
constexpr uint32_t DDPF_ALPHAPIXELS = 0x1, DDPF_FOURCC = 0x4, DDPF_RGB = 0x40, DDPF_LUMINANCE = 0x20000;
constexpr uint32_t DDSCAPS_TEXTURE = 0x1000;

struct PixelFormat {
  uint32_t size = 32;
  uint32_t flags = 0;
  uint32_t fourCC = 0;
  uint32_t bitCount = 0;
  uint32_t masks[4] = {0, 0, 0, 0};
};

struct Header {
  uint32_t size = 124;
  uint32_t flags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PITCH | DDSD_PIXELFORMAT;
  uint32_t height = 0;
  uint32_t width = 0;
  uint32_t pitch = 0;
  uint32_t depth = 0;
  uint32_t mipMapCount = 0;
  uint32_t reserved1[11] = {};
  PixelFormat pixelFormat;
  uint32_t caps = DDSCAPS_TEXTURE;
  uint32_t caps2 = 0, caps3 = 0, caps4 = 0, reserved2 = 0;
};
// The header is appended byte for byte, so its layout must be exactly the file's 124 bytes.
static_assert(sizeof(Header) == 124);

struct Dx10Header {
  uint32_t dxgiFormat;
  uint32_t resourceDimension = 3;  // 2D texture
  uint32_t miscFlag = 0;
  uint32_t arraySize = 1;
  uint32_t miscFlags2 = 0;
};

// True when the classic header describes the format.
bool ClassicPixelFormat(DXGI_FORMAT format, PixelFormat& pf) {
  switch (format) {
    case DXGI_FORMAT_R8G8B8A8_UNORM:
      // Masks select channels from a little-endian 32-bit pixel, so red at 0xFF means red is the
      // first byte.
      pf = {32, DDPF_RGB | DDPF_ALPHAPIXELS, 0, 32, {0xFF, 0xFF00, 0xFF0000, 0xFF000000u}};
      return true;
    case DXGI_FORMAT_B8G8R8A8_UNORM:
      pf = {32, DDPF_RGB | DDPF_ALPHAPIXELS, 0, 32, {0xFF0000, 0xFF00, 0xFF, 0xFF000000u}};
      return true;
    case DXGI_FORMAT_R8_UNORM:
      pf = {32, DDPF_LUMINANCE, 0, 8, {0xFF, 0, 0, 0}};
      return true;
    default:
      return false;
  }
}

}  // namespace

HRESULT EncodeDds(const Image& image, std::vector<uint8_t>& encoded) {
  encoded.clear();
  const size_t bytesPerPixel = BitsPerPixel(image.format) / 8;
  // Null pixels give E_INVALIDARG; pixels in an unusable format give E_NOT_SUPPORTED.
  if (!image.pixels || bytesPerPixel == 0) return image.pixels ? E_NOT_SUPPORTED : E_INVALIDARG;
  if (HRESULT hr =
          CheckImageSize(static_cast<long long>(image.width), static_cast<long long>(image.height), 1, bytesPerPixel);
      FAILED(hr))
    return hr;

  Header header;
  header.width = static_cast<uint32_t>(image.width);
  header.height = static_cast<uint32_t>(image.height);
  header.pitch = static_cast<uint32_t>(image.width * bytesPerPixel);
  const bool classic = ClassicPixelFormat(image.format, header.pixelFormat);
  if (!classic) header.pixelFormat = {32, DDPF_FOURCC, kFourCcDx10, 0, {0, 0, 0, 0}};

  const auto append = [&encoded](const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    encoded.insert(encoded.end(), bytes, bytes + size);
  };
  try {
    // Reserving once keeps appends from reallocating; a bad_alloc here or in any append is caught
    // below.
    encoded.reserve(sizeof kMagic + sizeof header + sizeof(Dx10Header) + size_t(header.pitch) * image.height);
    append(&kMagic, sizeof kMagic);
    append(&header, sizeof header);
    if (!classic) {
      Dx10Header dx10{static_cast<uint32_t>(image.format)};
      append(&dx10, sizeof dx10);
    }
    for (size_t y = 0; y < image.height; ++y) append(image.pixels + y * image.rowPitch, header.pitch);
  } catch (const std::bad_alloc&) {
    // Clearing keeps a partial file from reaching the caller.
    encoded.clear();
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

}  // namespace DirectX::detail
