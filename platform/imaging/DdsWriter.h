// Uncompressed DDS files: the classic header with channel masks for 8-bit RGBA,
// BGRA and grey, the DX10 extension header (the DXGI format) for the others.
#pragma once

#include <filesystem>

#include "platform/imaging/DirectXTex.h"

namespace DirectX::detail {

HRESULT WriteDds(const Image& image, const std::filesystem::path& path);

}  // namespace DirectX::detail
