/*
 * Reads TGA files, decoding colour-mapped images and 15- or 16-bit true-colour images itself and
 * handing every other kind, and any file shorter than the 18-byte header, to the targa plugin.
 * ReadHeader parses the fixed header, and ReadTga chooses the path and runs the checks. Decode
 * reads the optional colour map, walks raw or run-length packets and places each pixel into an
 * RGBA8 image by the descriptor's origin bits. Whether alpha is kept depends on the file's
 * extension area and the descriptor's attribute bits.
 */
#include "platform/imaging/TgaReader.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/imaging/FileChecks.h"
#include "platform/imaging/HeaderChecks.h"
#include "platform/imaging/MemoryBudget.h"
#include "platform/imaging/OiioCodec.h"
#include "platform/storage/Win32Errors.h"

namespace DirectX::detail {
namespace {

using Rgba = std::array<uint8_t, 4>;

// Little-endian value of `bytes` bytes, at most 4.
uint32_t Little(const uint8_t* p, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

struct Header {
  uint32_t idBytes, type, mapFirst, mapLength, mapBits, width, height, bits, descriptor;
  // Types 1 and 9 are colour-mapped; any type of 9 or more is taken as run-length coded.
  bool Mapped() const { return type == 1 || type == 9; }
  bool RunLength() const { return type >= 9; }
  uint32_t AttributeBits() const { return descriptor & 0x0F; }
};

Header ReadHeader(const uint8_t* h) {
  // Fixed offsets: ID length at 0, image type at 2, map origin and length at 3 and 5, map entry
  // bits at 7, width and height at 12 and 14, pixel bits at 16 and the descriptor at 17.
  return {h[0], h[2], Little(h + 3, 2), Little(h + 5, 2), h[7], Little(h + 12, 2), Little(h + 14, 2), h[16], h[17]};
}

// Whether the extension area, when the file has one, calls the attribute
// bits alpha (3) or premultiplied alpha (4), rather than none or data to ignore.
bool ExtensionAllowsAlpha(const SourceFile& file) {
  static const char kSignature[] = "TRUEVISION-XFILE.";
  // A file with no footer, no signature or no usable extension area counts as allowing alpha.
  if (file.Size() < 18 + 26) return true;
  const uint8_t* footer = file.Data() + file.Size() - 26;
  // sizeof includes the terminating NUL, so 18 bytes are compared.
  if (std::memcmp(footer + 8, kSignature, sizeof kSignature) != 0) return true;
  const uint64_t extension = Little(footer, 4);
  // The extension area must lie before the footer and declare at least 495 bytes, so that byte
  // 494, the attribute type, is inside the file.
  if (extension == 0 || extension + 495 > file.Size() - 26 || Little(file.Data() + extension, 2) < 495) return true;
  const uint8_t type = file.Data()[extension + 494];
  return type == 3 || type == 4;
}

// 5 bits a channel, blue lowest; bit 15 is alpha when it is meant to be.
Rgba From16(uint32_t v, bool alpha) {
  // Rounds 5 bits to 8: 31 gives 255, and 16 gives (4080 + 15) / 31 = 132.
  const auto scale = [](uint32_t c) { return static_cast<uint8_t>((c * 255 + 15) / 31); };
  return {scale((v >> 10) & 31), scale((v >> 5) & 31), scale(v & 31),
          static_cast<uint8_t>(!alpha || (v & 0x8000) ? 255 : 0)};
}

// A colour as stored: 15/16-bit, BGR or BGRA.
Rgba Colour(const uint8_t* p, uint32_t bits, bool alpha16) {
  switch (bits) {
    case 15:
    case 16:
      // 15-bit colours never carry alpha.
      return From16(Little(p, 2), bits == 16 && alpha16);
    case 24:
      return {p[2], p[1], p[0], 255};
    default:
      return {p[2], p[1], p[0], p[3]};
  }
}

HRESULT Decode(const SourceFile& file, const Header& h, ScratchImage& image) {
  const uint8_t* d = file.Data();
  const uint64_t size = file.Size();
  const bool alpha = ExtensionAllowsAlpha(file);
  const bool alpha16 = alpha && h.AttributeBits() >= 1;
  std::vector<Rgba> map;
  uint64_t at = 18 + uint64_t(h.idBytes);
  if (h.Mapped()) {
    const uint32_t entryBytes = (h.mapBits + 7) / 8;
    if (h.mapLength == 0 || at + uint64_t(h.mapLength) * entryBytes > size) return E_INVALID_DATA;
    for (uint32_t i = 0; i < h.mapLength; ++i, at += entryBytes) {
      Rgba c = Colour(d + at, h.mapBits, alpha16);
      // 32-bit map entries are made opaque when the extension area rules alpha out.
      if (h.mapBits == 32 && !alpha) c[3] = 255;
      map.push_back(c);
    }
  } else if (Little(d + 1, 1) == 1) {
    at += uint64_t(Little(d + 5, 2)) * ((h.mapBits + 7) / 8);  // a map the pixels do not use
  }
  const uint32_t pixelBytes = (h.bits + 7) / 8;
  const auto pixel = [&](const uint8_t* p, Rgba& c) {
    if (!h.Mapped()) {
      c = Colour(p, h.bits, alpha16);
      return true;
    }
    const uint32_t index = Little(p, static_cast<int>(pixelBytes));
    // Indices count from the map's origin: the first stored entry is `mapFirst`.
    if (index < h.mapFirst || index - h.mapFirst >= h.mapLength) return false;
    c = map[index - h.mapFirst];
    return true;
  };

  // Checked before Initialize2D allocates the width-by-height RGBA8 block.
  if (HRESULT hr = CheckImageSize(h.width, h.height, 1, 4); FAILED(hr)) return hr;
  AnnounceImageSize(h.width, h.height, 1);
  if (HRESULT hr = image.Initialize2D(DXGI_FORMAT_R8G8B8A8_UNORM, h.width, h.height, 1, 1); FAILED(hr)) return hr;
  const Image& target = *image.GetImage(0, 0, 0);
  // Bit 0x20 set means stored rows start at the top, and bit 0x10 that columns start at the right.
  const bool rightToLeft = h.descriptor & 0x10, topDown = h.descriptor & 0x20;
  const auto place = [&](uint64_t n, const Rgba& c) {
    const uint64_t row = n / h.width, column = n % h.width;
    // Example: 4 wide, 3 high, bottom-up, n = 5 is row 1 column 1, placed at y = 3 - 1 - 1 = 1, x
    // = 1.
    const uint64_t y = topDown ? row : h.height - 1 - row, x = rightToLeft ? h.width - 1 - column : column;
    std::memcpy(target.pixels + y * target.rowPitch + 4 * x, c.data(), 4);
  };
  const uint64_t pixels = uint64_t(h.width) * h.height;
  Rgba c{};
  for (uint64_t n = 0; n < pixels;) {
    uint64_t count = 1;
    bool repeat = false;
    if (h.RunLength()) {
      if (at >= size) return E_HANDLE_EOF;
      const uint8_t packet = d[at++];
      // The low 7 bits give 1 to 128 pixels; the top bit means one stored value repeated,
      // otherwise that many stored values follow.
      count = (packet & 0x7Fu) + 1u;
      repeat = packet & 0x80u;
    }
    // Packets may run across rows, not past the image.
    if (count > pixels - n) return E_INVALID_DATA;
    for (uint64_t i = 0; i < count; ++i, ++n) {
      // A repeat packet reads its value once, for its first pixel, and places it count times.
      if (!repeat || i == 0) {
        if (size - at < pixelBytes) return E_HANDLE_EOF;
        if (!pixel(d + at, c)) return E_INVALID_DATA;
        at += pixelBytes;
      }
      place(n, c);
    }
  }
  return S_OK;
}

}  // namespace

HRESULT ReadTga(const SourceFile& file, ScratchImage& image) {
  image.Release();
  // Files too short for a header go to the plugin, which reports the error.
  if (file.Size() < 18) return ReadWithPlugin(file, "targa", nullptr, image);
  const Header h = ReadHeader(file.Data());
  const bool ownBits = h.bits == 15 || h.bits == 16;
  // Only colour-mapped images and 15- or 16-bit true colour, raw or run-length, are decoded here.
  const bool own = h.Mapped() || ((h.type == 2 || h.type == 10) && ownBits);
  if (!own) return ReadWithPlugin(file, "targa", nullptr, image);
  if (HRESULT hr = CheckHeader("targa", file); FAILED(hr))
    return FailRead(image, hr, "refused", file.Path(), "bad header");
  // Interleaved rows (the two top bits of the descriptor) are obsolete.
  if (h.descriptor & 0xC0) return FailRead(image, E_NOT_SUPPORTED, "refused", file.Path(), "interleaved rows");
  if (HRESULT hr = Decode(file, h, image); FAILED(hr))
    return FailRead(image, hr, "cannot decode", file.Path(), "bad TGA pixel data");
  return S_OK;
}

}  // namespace DirectX::detail
