// Decoding of the block-compressed colour layouts BC1, BC2 and BC3 (DXT1 to
// DXT5) into 8-bit RGBA.
#pragma once

#include <cstddef>
#include <cstdint>

namespace DirectX::detail {

enum class BlockKind { Bc1, Bc2, Bc3 };

constexpr size_t BlockBytes(BlockKind kind) { return kind == BlockKind::Bc1 ? 8 : 16; }

// Bytes of the blocks that cover width x height texels (partial blocks at the
// right and bottom edges count whole).
uint64_t BlockDataBytes(BlockKind kind, uint64_t width, uint64_t height);

// Decodes the blocks in `blocks` into `rgba` rows of `rowPitch` bytes; the
// texels of edge blocks outside the image are dropped.
void DecodeBlocks(BlockKind kind, const uint8_t* blocks, size_t width, size_t height, uint8_t* rgba, size_t rowPitch);

}  // namespace DirectX::detail
