// JPEG XR (".wdp", ".hdp", ".jxr") through jxrlib.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "platform/imaging/DirectXTex.h"
#include "platform/imaging/SourceFile.h"

namespace DirectX::detail {

// Reads the first frame as R8G8B8A8_UNORM, R16G16B16A16_UNORM or
// R32G32B32A32_FLOAT, by the file's pixel format.
HRESULT ReadJpegXr(const SourceFile& file, TexMetadata* metadata, ScratchImage& image);

// Encodes 8-bit RGBA after ToRgba8 into `encoded`; `path` names the file in messages.
HRESULT EncodeJpegXr(const Image& image, const std::filesystem::path& path, std::vector<uint8_t>& encoded);

}  // namespace DirectX::detail
