/*
 * Decodes BC1, BC2 and BC3 blocks into RGBA rows. Each 4x4 block yields sixteen texels from an
 * 8-byte colour part: two 5:6:5 endpoints and 2-bit indices. For BC2 and BC3, the 8 bytes ahead of
 * the colour part then supply alpha. BC2 stores it as 4-bit values, and BC3 as 3-bit indices into
 * an interpolated palette. DecodeBlocks walks the blocks row by row and copies only the texels
 * inside the image.
 */
#include "platform/imaging/BlockDecoding.h"

#include <algorithm>
#include <cstring>

namespace DirectX::detail {
namespace {

uint16_t Read16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

struct Rgba {
  uint8_t r, g, b, a;
};

Rgba Expand565(uint16_t c) {
  const int r = (c >> 11) & 31, g = (c >> 5) & 63, b = c & 31;
  // Repeats the top bits in the low ones, so the full range reaches 0..255: r = 31 gives 248 | 7 =
  // 255.
  return {uint8_t((r << 3) | (r >> 2)), uint8_t((g << 2) | (g >> 4)), uint8_t((b << 3) | (b >> 2)), 255};
}

uint8_t Mix(int a, int b, int wa, int wb) {
  // Weighted average rounded to nearest: Mix(255, 0, 2, 1) = (510 + 0 + 1) / 3 = 170.
  return static_cast<uint8_t>((wa * a + wb * b + (wa + wb) / 2) / (wa + wb));
}

Rgba Mix(const Rgba& x, const Rgba& y, int wx, int wy) {
  return {Mix(x.r, y.r, wx, wy), Mix(x.g, y.g, wx, wy), Mix(x.b, y.b, wx, wy), 255};
}

// The sixteen colours of a colour block; BC1 blocks with c0 <= c1 have three
// colours and transparent black.
void ColourBlock(const uint8_t* block, bool threeColourMode, Rgba out[16]) {
  const uint16_t c0 = Read16(block), c1 = Read16(block + 2);
  Rgba palette[4] = {Expand565(c0), Expand565(c1), {}, {}};
  // Outside BC1, the four-colour palette is used even when c0 <= c1.
  if (c0 > c1 || !threeColourMode) {
    palette[2] = Mix(palette[0], palette[1], 2, 1);
    palette[3] = Mix(palette[0], palette[1], 1, 2);
  } else {
    palette[2] = Mix(palette[0], palette[1], 1, 1);
    palette[3] = {0, 0, 0, 0};
  }
  uint32_t indices;
  std::memcpy(&indices, block + 4, 4);
  for (int i = 0; i < 16; ++i) out[i] = palette[(indices >> (2 * i)) & 3];
}

void ExplicitAlpha(const uint8_t* block, Rgba texels[16]) {
  for (int i = 0; i < 16; ++i) {
    const int nibble = (block[i / 2] >> (4 * (i % 2))) & 15;
    // Scales 4 bits to 8 bits: 15 * 17 = 255, and 0 stays 0.
    texels[i].a = static_cast<uint8_t>(nibble * 17);
  }
}

void InterpolatedAlpha(const uint8_t* block, Rgba texels[16]) {
  const int a0 = block[0], a1 = block[1];
  uint8_t palette[8] = {uint8_t(a0), uint8_t(a1)};
  if (a0 > a1) {
    for (int i = 1; i < 7; ++i) palette[i + 1] = Mix(a0, a1, 7 - i, i);
  } else {
    for (int i = 1; i < 5; ++i) palette[i + 1] = Mix(a0, a1, 5 - i, i);
    palette[6] = 0;
    palette[7] = 255;
  }
  uint64_t bits = 0;
  // The sixteen 3-bit indices fill 48 bits, gathered little-endian from six bytes.
  for (int i = 0; i < 6; ++i) bits |= uint64_t(block[2 + i]) << (8 * i);
  for (int i = 0; i < 16; ++i) texels[i].a = palette[(bits >> (3 * i)) & 7];
}

}  // namespace

uint64_t BlockDataBytes(BlockKind kind, uint64_t width, uint64_t height) {
  return ((width + 3) / 4) * ((height + 3) / 4) * BlockBytes(kind);
}

void DecodeBlocks(BlockKind kind, const uint8_t* blocks, size_t width, size_t height, uint8_t* rgba, size_t rowPitch) {
  const size_t blocksAcross = (width + 3) / 4;
  const size_t bytes = BlockBytes(kind);
  for (size_t by = 0; by < (height + 3) / 4; ++by) {
    for (size_t bx = 0; bx < blocksAcross; ++bx) {
      const uint8_t* block = blocks + (by * blocksAcross + bx) * bytes;
      Rgba texels[16];
      const uint8_t* colour = kind == BlockKind::Bc1 ? block : block + 8;
      ColourBlock(colour, kind == BlockKind::Bc1, texels);
      if (kind == BlockKind::Bc2) ExplicitAlpha(block, texels);
      if (kind == BlockKind::Bc3) InterpolatedAlpha(block, texels);
      // Clips edge blocks: for width 6, block bx = 1 copies min(4, 6 - 4) = 2 columns.
      const size_t rows = std::min<size_t>(4, height - 4 * by), columns = std::min<size_t>(4, width - 4 * bx);
      for (size_t y = 0; y < rows; ++y) {
        uint8_t* out = rgba + (4 * by + y) * rowPitch + 4 * (4 * bx);
        std::memcpy(out, &texels[4 * y], 4 * columns);
      }
    }
  }
}

}  // namespace DirectX::detail
