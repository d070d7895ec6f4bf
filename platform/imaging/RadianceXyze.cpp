/*
 * Reads Radiance files whose header names the XYZE format by way of the hdr plugin. XyzeLine finds
 * the byte offset of that header line. ReadRadianceXyze copies the whole file, overwrites the line
 * with the RGBE one of equal length, decodes the copy as float RGBA, then converts the first three
 * channels of each pixel in place.
 */
#include "platform/imaging/RadianceXyze.h"

#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/imaging/OiioCodec.h"

namespace DirectX::detail {
namespace {

constexpr std::string_view kXyze = "FORMAT=32-bit_rle_xyze", kRgbe = "FORMAT=32-bit_rle_rgbe";
static_assert(kXyze.size() == kRgbe.size());

// Where the header's XYZE format line starts; the header ends at its first
// empty line, and is read no further than a bounded length.
std::optional<size_t> XyzeLine(const SourceFile& file) {
  // Only the first 64 KiB are searched; a longer header is treated as having no XYZE line.
  const std::string_view text(reinterpret_cast<const char*>(file.Data()),
                              static_cast<size_t>(std::min<uint64_t>(file.Size(), 1 << 16)));
  for (size_t at = 0; at < text.size();) {
    const size_t end = std::min(text.find('\n', at), text.size());
    std::string_view line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The empty line ends the header, so bytes in the pixel data are never matched.
    if (line.empty()) return std::nullopt;
    if (line == kXyze) return at;
    at = end + 1;
  }
  return std::nullopt;
}

}  // namespace

bool IsRadianceXyze(const SourceFile& file) { return XyzeLine(file).has_value(); }

HRESULT ReadRadianceXyze(const SourceFile& file, ScratchImage& image) {
  const std::optional<size_t> line = XyzeLine(file);
  if (!line) return E_INVALIDARG;
  std::vector<uint8_t> copy(file.Data(), file.Data() + file.Size());
  // Equal lengths keep every later byte at its offset, so the pixel data reaches the decoder
  // unchanged.
  std::memcpy(copy.data() + *line, kRgbe.data(), kRgbe.size());
  if (HRESULT hr = ReadWithPlugin(file, copy, "hdr", nullptr, image); FAILED(hr)) return hr;
  const Image& picture = *image.GetImage(0, 0, 0);
  if (picture.format != DXGI_FORMAT_R32G32B32A32_FLOAT) return E_UNEXPECTED;
  for (size_t y = 0; y < picture.height; ++y) {
    float* p = reinterpret_cast<float*>(picture.pixels + y * picture.rowPitch);
    for (size_t x = 0; x < picture.width; ++x, p += 4) {
      // Alpha (p[3]) is left alone, and results can be negative for colours outside the sRGB
      // gamut; D65 white, (0.9505, 1, 1.089), maps to about (1, 1, 1).
      const float X = p[0], Y = p[1], Z = p[2];
      // XYZ to linear sRGB, D65 white: the matrix the glare's spectrum uses.
      p[0] = 3.2406254f * X - 1.537208f * Y - 0.4986286f * Z;
      p[1] = -0.9689307f * X + 1.8757561f * Y + 0.0415175f * Z;
      p[2] = 0.0557101f * X - 0.2040211f * Y + 1.0569959f * Z;
    }
  }
  return S_OK;
}

}  // namespace DirectX::detail
