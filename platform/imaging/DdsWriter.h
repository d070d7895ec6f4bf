// Uncompressed DDS files: the classic header with channel masks for 8-bit RGBA,
// BGRA and grey, the DX10 extension header (the DXGI format) for the others.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/imaging/DirectXTex.h"

namespace DirectX::detail {

// Encodes `image` as an uncompressed DDS file into `encoded`.
HRESULT EncodeDds(const Image& image, std::vector<uint8_t>& encoded);

}  // namespace DirectX::detail
