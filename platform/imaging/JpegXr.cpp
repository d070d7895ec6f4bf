/*
 * Reads a JPEG XR file into a ScratchImage and encodes 8-bit RGBA into JPEG XR bytes, reaching
 * jxrlib only through the jxr bridge. Reading opens the decoder over the file's bytes, checks and
 * announces the size, and decodes into a buffer in the file's own pixel layout. It then copies
 * each pixel into the output format, reordering components and filling in missing ones.
 */
#include "platform/imaging/JpegXr.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "platform/imaging/FileChecks.h"
#include "platform/imaging/JxrlibBridge.h"
#include "platform/imaging/MemoryBudget.h"
#include "platform/imaging/PixelConversion.h"
#include "platform/storage/Win32Errors.h"

namespace DirectX::detail {
namespace {

Component KindOf(const jxr::PixelLayout& layout) {
  // Packed 16-bit pixels are unpacked to 8-bit RGBA, so they count as 8-bit.
  if (layout.greenBits != 0) return Component::Unorm8;
  if (layout.isFloat) return layout.componentBytes == 2 ? Component::Half : Component::Float;
  return layout.componentBytes == 1 ? Component::Unorm8 : Component::Unorm16;
}

// A 16-bit BGR pixel as RGBA bytes, each field scaled to the full range.
void UnpackBgr16(const uint8_t* in, int greenBits, uint8_t* out) {
  const uint32_t v = uint32_t(in[0]) | uint32_t(in[1]) << 8;
  const uint32_t greenMax = (1u << greenBits) - 1;
  // Rounds to the nearest 8-bit value: a 5-bit 16 becomes (16*255 + 15) / 31 = 132, and 31 becomes
  // 255.
  const auto scale = [](uint32_t value, uint32_t max) { return static_cast<uint8_t>((value * 255 + max / 2) / max); };
  out[0] = scale((v >> (5 + greenBits)) & 31, 31);
  out[1] = scale((v >> 5) & greenMax, greenMax);
  out[2] = scale(v & 31, 31);
  out[3] = 255;
}

}  // namespace

HRESULT ReadJpegXr(const SourceFile& file, TexMetadata* metadata, ScratchImage& image) {
  image.Release();
  const std::filesystem::path& path = file.Path();
  jxr::Decoder decoder;
  std::string error;
  bool supported = true;
  // `supported` false means the header was read but its pixel format is not in the table, so the
  // result is not-supported rather than invalid data.
  if (!decoder.Open(file.Data(), file.Size(), error, supported))
    return FailRead(image, supported ? E_INVALID_DATA : E_NOT_SUPPORTED, "cannot read", path, error);

  const jxr::PixelLayout& layout = decoder.Layout();
  const Component kind = KindOf(layout);
  const size_t componentBytes = ComponentBytes(kind);
  const bool packed = layout.greenBits != 0;
  const size_t sourcePixel = packed ? 2 : static_cast<size_t>(layout.components) * componentBytes;
  const bool grey = !packed && layout.green < 0;
  const size_t outComponents = grey ? 1 : 4;
  // Checked against the larger of the decode-buffer pixel and the output pixel, since both buffers
  // are allocated: for 96bppRGBFloat that is 12 bytes in the file and 16 out.
  if (HRESULT hr =
          CheckImageSize(decoder.Width(), decoder.Height(), 1, std::max<size_t>(sourcePixel, 4 * componentBytes));
      FAILED(hr))
    return FailRead(image, hr, "image too large or empty", path, {});
  // Announced before either buffer is allocated, so the memory bound is in place first.
  AnnounceImageSize(uint64_t(decoder.Width()), uint64_t(decoder.Height()), 1);

  // Decoded in the file's layout, then rearranged into ours.
  const size_t width = static_cast<size_t>(decoder.Width());
  const size_t height = static_cast<size_t>(decoder.Height());
  const size_t sourceStride = sourcePixel * width;
  std::vector<uint8_t> decoded(sourceStride * height);
  if (!decoder.Decode(decoded.data(), sourceStride, error))
    return FailRead(image, E_INVALID_DATA, "cannot decode", path, error);
  if (HRESULT hr = image.Initialize2D(FormatFor(kind, grey), width, height, 1, 1); FAILED(hr))
    return FailRead(image, hr, "cannot allocate", path, {});

  const Image& target = *image.GetImage(0, 0, 0);
  // order[k] is where output component k sits in the file's pixel. For 24bppBGR it is {2, 1, 0,
  // -1}, so red comes from byte 2, and the absent alpha is written by StoreOne. Grey output takes
  // only k = 0, the red position. For 32bppBGR the fourth byte is padding and is never read.
  const int order[4] = {layout.red, layout.green, layout.blue, layout.alpha};
  for (size_t y = 0; y < height; ++y) {
    const uint8_t* in = decoded.data() + y * sourceStride;
    uint8_t* out = target.pixels + y * target.rowPitch;
    for (size_t x = 0; x < width; ++x, in += sourcePixel, out += outComponents * componentBytes) {
      if (packed) {
        UnpackBgr16(in, layout.greenBits, out);
        continue;
      }
      for (size_t k = 0; k < outComponents; ++k) {
        if (order[k] >= 0)
          std::memcpy(out + k * componentBytes, in + order[k] * componentBytes, componentBytes);
        else
          StoreOne(out + k * componentBytes, kind);
      }
    }
  }
  if (metadata) *metadata = image.GetMetadata();
  return S_OK;
}

HRESULT EncodeJpegXr(const Image& image, const std::filesystem::path& path, std::vector<uint8_t>& encoded) {
  // Cleared first, so a failed call leaves no bytes behind.
  encoded.clear();
  if (!image.pixels || image.width == 0 || image.height == 0) return E_INVALIDARG;
  if (HRESULT hr = CheckImageSize(static_cast<long long>(image.width), static_cast<long long>(image.height), 1, 16);
      FAILED(hr))
    return hr;
  std::vector<uint8_t> rgba;
  // ToRgba8 returns false for pixel formats it cannot convert.
  if (!ToRgba8(image, rgba)) return E_NOT_SUPPORTED;
  std::string error;
  if (!jxr::EncodeRgba8(encoded, rgba.data(), static_cast<uint32_t>(image.width), static_cast<uint32_t>(image.height),
                        error)) {
    ReportCodecError("cannot encode", path, error);
    return E_FAIL;
  }
  return S_OK;
}

}  // namespace DirectX::detail
