// Uncompressed DDS files read in their own pixel format (the DX10 header's
// DXGI format, the classic 8-bit RGBA/BGRA/grey masks, the float codes);
// everything else (block compression, 24-bit, palettes) is left to the caller.
#pragma once

#include <filesystem>

#include "platform/imaging/DirectXTex.h"

namespace DirectX::detail {

// S_OK with the first image, a failure code, or S_FALSE when the file is a DDS
// file of a layout this reader leaves to another decoder.
HRESULT ReadUncompressedDds(const std::filesystem::path& path, TexMetadata* metadata, ScratchImage& image);

}  // namespace DirectX::detail
