#include "platform/imaging/BmpReader.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/imaging/FileChecks.h"
#include "platform/imaging/HeaderChecks.h"
#include "platform/imaging/MemoryBudget.h"
#include "platform/imaging/OiioCodec.h"
#include "platform/storage/Win32Errors.h"

namespace DirectX::detail {
namespace {

constexpr uint32_t kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3, kAlphaBitFields = 6;
constexpr uint32_t kOs2InfoBytes = 64;
constexpr uint8_t kOpaqueBlack[4] = {0, 0, 0, 255};

uint32_t Little(const uint8_t* p, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// The fields of a header of at least 40 bytes; the header check has vetted
// the sizes, the bit depth against the compression, and the data's length.
struct Header {
  uint32_t dataOffset = 0, infoBytes = 0, bits = 0, compression = 0, colours = 0;
  size_t width = 0, height = 0;
  bool topDown = false;
};

bool ReadHeader(const SourceFile& file, Header& h) {
  const uint8_t* d = file.Data();
  if (file.Size() < 14 + 40 || d[0] != 'B' || d[1] != 'M') return false;
  h.dataOffset = Little(d + 10, 4);
  h.infoBytes = Little(d + 14, 4);
  if (h.infoBytes < 40 || file.Size() < 14 + uint64_t(h.infoBytes)) return false;
  const auto width = static_cast<int32_t>(Little(d + 18, 4)), height = static_cast<int32_t>(Little(d + 22, 4));
  if (width <= 0 || height == 0 || height == INT32_MIN) return false;
  h.width = static_cast<size_t>(width);
  h.topDown = height < 0;
  h.height = static_cast<size_t>(h.topDown ? -int64_t(height) : height);
  h.bits = Little(d + 28, 2);
  h.compression = Little(d + 30, 4);
  h.colours = Little(d + 46, 4);
  return true;
}

// The colour table as RGBA, 4 bytes an entry as the file stores it: the
// entries that lie between the headers and the pixels, no more than the bit
// depth can index.
std::vector<uint8_t> Palette(const SourceFile& file, const Header& h) {
  const uint64_t first = 14 + uint64_t(h.infoBytes);
  const uint64_t room = h.dataOffset > first ? (h.dataOffset - first) / 4 : 0;
  uint64_t count = h.colours == 0 ? uint64_t(1) << h.bits : h.colours;
  count = std::min({count, uint64_t(1) << h.bits, room});
  std::vector<uint8_t> rgba(4 * count);
  const uint8_t* entry = file.Data() + first;
  for (uint64_t i = 0; i < count; ++i, entry += 4) {
    rgba[4 * i] = entry[2];
    rgba[4 * i + 1] = entry[1];
    rgba[4 * i + 2] = entry[0];
    rgba[4 * i + 3] = 255;
  }
  return rgba;
}

// Writes pixels at (x, y) counted from the bottom row, as run-length data
// places them; false for a pixel outside the image or an index past the palette.
class Painter {
 public:
  Painter(const Image& target, const std::vector<uint8_t>& palette) : target_(target), palette_(palette) {}
  bool Paint(size_t& x, size_t y, uint32_t index) {
    if (x >= target_.width || y >= target_.height || 4 * size_t(index) >= palette_.size()) return false;
    uint8_t* pixel = target_.pixels + (target_.height - 1 - y) * target_.rowPitch + 4 * x;
    std::copy_n(palette_.data() + 4 * size_t(index), 4, pixel);
    ++x;
    return true;
  }

 private:
  const Image& target_;
  const std::vector<uint8_t>& palette_;
};

// RLE8 and RLE4: runs of one index (two alternating ones for RLE4), absolute
// runs padded to a whole word, and the escapes end of line, delta and end of
// bitmap. Pixels the data skips stay as they are; a run past
// its row or a move past the image is an error, as the library has it. The
// last row may end with an end of line before the end of bitmap.
HRESULT DecodeRunLength(const uint8_t* data, size_t size, bool four, Painter& painter, size_t width, size_t height) {
  size_t x = 0, y = 0, at = 0;
  const auto indexAt = [four](const uint8_t* bytes, size_t i) -> uint32_t {
    return four ? (i & 1 ? bytes[i / 2] & 0x0F : bytes[i / 2] >> 4) : bytes[i];
  };
  while (size - at >= 2) {
    const uint8_t count = data[at], second = data[at + 1];
    at += 2;
    if (count != 0) {
      const uint8_t pair[1] = {second};
      for (size_t i = 0; i < count; ++i) {
        if (!painter.Paint(x, y, four ? indexAt(pair, i & 1) : second)) return E_INVALID_DATA;
      }
    } else if (second == 0) {
      x = 0;
      if (++y > height) return E_INVALID_DATA;
    } else if (second == 1) {
      return S_OK;
    } else if (second == 2) {
      if (size - at < 2) return E_HANDLE_EOF;
      x += data[at];
      y += data[at + 1];
      at += 2;
      if (x > width || y > height || (y == height && x > 0)) return E_INVALID_DATA;
    } else {
      const size_t bytes = four ? (second + 1u) / 2 : second;
      if (size - at < bytes) return E_HANDLE_EOF;
      for (size_t i = 0; i < second; ++i) {
        if (!painter.Paint(x, y, indexAt(data + at, i))) return E_INVALID_DATA;
      }
      // Data that ends with such a run may lack its pad byte: it is whole without it.
      at += std::min(size - at, bytes + (bytes & 1));
    }
  }
  return S_OK;  // data that ends without an end of bitmap leaves the rest unpainted
}

// Uncompressed rows of palette indices (1, 4 or 8 bits) or of BGR bytes.
HRESULT DecodeRows(const uint8_t* data, const Header& h, const std::vector<uint8_t>& palette, const Image& target) {
  const size_t rowBytes = (h.width * h.bits + 31) / 32 * 4;
  for (size_t row = 0; row < h.height; ++row) {
    const uint8_t* source = data + row * rowBytes;
    uint8_t* pixel = target.pixels + (h.topDown ? row : h.height - 1 - row) * target.rowPitch;
    for (size_t x = 0; x < h.width; ++x, pixel += 4) {
      if (h.bits == 24) {
        const uint8_t* bgr = source + 3 * x;
        pixel[0] = bgr[2];
        pixel[1] = bgr[1];
        pixel[2] = bgr[0];
        pixel[3] = 255;
        continue;
      }
      const size_t bit = x * h.bits;
      const uint32_t index = (source[bit / 8] >> (8 - h.bits - bit % 8)) & ((1u << h.bits) - 1);
      if (4 * size_t(index) >= palette.size()) return E_INVALID_DATA;
      std::copy_n(palette.data() + 4 * size_t(index), 4, pixel);
    }
  }
  return S_OK;
}

void MakeOpaque(const Image& image) {
  for (size_t y = 0; y < image.height; ++y) {
    uint8_t* row = image.pixels + y * image.rowPitch;
    for (size_t x = 0; x < image.width; ++x) row[4 * x + 3] = 255;
  }
}

HRESULT ReadOwn(const SourceFile& file, const Header& h, ScratchImage& image) {
  const bool runLength = h.compression == kRle8 || h.compression == kRle4;
  // OS/2 2.x knows 1, 4, 8 and 24 bits; its compressions 3 and 4 are Huffman
  // and 24-bit run-length coding, which no decoder here reads.
  if (!runLength && (h.compression != kRgb || (h.bits != 1 && h.bits != 4 && h.bits != 8 && h.bits != 24)))
    return E_NOT_SUPPORTED;
  const std::vector<uint8_t> palette = h.bits <= 8 ? Palette(file, h) : std::vector<uint8_t>();
  if (h.bits <= 8 && palette.empty()) return E_INVALID_DATA;
  if (HRESULT hr = CheckImageSize(static_cast<long long>(h.width), static_cast<long long>(h.height), 1, 4); FAILED(hr))
    return hr;
  AnnounceImageSize(h.width, h.height, 1);
  if (HRESULT hr = image.Initialize2D(DXGI_FORMAT_R8G8B8A8_UNORM, h.width, h.height, 1, 1); FAILED(hr)) return hr;
  const Image& target = *image.GetImage(0, 0, 0);
  // What run-length data skips stays opaque black.
  for (size_t y = 0; y < target.height; ++y) {
    uint8_t* row = target.pixels + y * target.rowPitch;
    for (size_t x = 0; x < target.width; ++x) std::copy_n(kOpaqueBlack, 4, row + 4 * x);
  }
  const uint8_t* data = file.Data() + h.dataOffset;
  const size_t size = static_cast<size_t>(file.Size() - h.dataOffset);
  if (!runLength) return DecodeRows(data, h, palette, target);
  Painter painter(target, palette);
  return DecodeRunLength(data, size, h.compression == kRle4, painter, h.width, h.height);
}

// Whether the fourth byte of 32-bit pixels is alpha: only where a mask says
// so. BI_RGB leaves it unused, and so do bit fields without an alpha mask.
// The alpha mask follows the colour masks, 52 bytes into the info header,
// whether the header holds it or the masks follow a 40-byte one.
bool HasAlpha(const SourceFile& file, const Header& h) {
  const bool maskAfterColours = h.infoBytes >= 56 || (h.infoBytes == 40 && h.compression == kAlphaBitFields);
  if (!maskAfterColours || file.Size() < 14 + 56) return false;
  if (h.compression != kRgb && h.compression != kBitFields && h.compression != kAlphaBitFields) return false;
  // Kept for BI_RGB in the longer headers, whose alpha mask some writers fill.
  return Little(file.Data() + 14 + 52, 4) != 0;
}

}  // namespace

HRESULT ReadBmp(const SourceFile& file, ScratchImage& image) {
  image.Release();
  Header h;
  const bool read = ReadHeader(file, h);
  const bool own = read && (h.compression == kRle8 || h.compression == kRle4 || h.infoBytes == kOs2InfoBytes);
  if (!own) {
    HRESULT hr = ReadWithPlugin(file, "bmp", nullptr, image);
    if (SUCCEEDED(hr) && read && h.bits == 32 && !HasAlpha(file, h)) {
      const Image& picture = *image.GetImage(0, 0, 0);
      if (picture.format == DXGI_FORMAT_R8G8B8A8_UNORM) MakeOpaque(picture);
    }
    return hr;
  }
  if (HRESULT hr = CheckHeader("bmp", file); FAILED(hr))
    return FailRead(image, hr, "refused", file.Path(), "bad header");
  if (HRESULT hr = ReadOwn(file, h, image); FAILED(hr))
    return FailRead(image, hr, "cannot decode", file.Path(), "bad BMP pixel data");
  return S_OK;
}

}  // namespace DirectX::detail
