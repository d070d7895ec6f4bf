// Checks of a file's own header made before a third-party decoder reads it:
// the fields those decoders trust without checking, and a size cap that
// follows the file, for the formats whose pixels cannot come from a file
// below a certain size.
#pragma once

#include <cstdint>

#include "platform/imaging/DirectXTex.h"
#include "platform/imaging/SourceFile.h"

namespace DirectX::detail {

// Deflate turns at most 258 bytes into 2 bits: 1032 to 1 at its best.
constexpr uint64_t kDeflateRatio = 1032;

// S_OK when the file of the plugin `format` ("targa", "bmp", "png", "jpeg",
// "tiff"; every other format passes) may be handed to its decoder.
HRESULT CheckHeader(const char* format, const SourceFile& file);

}  // namespace DirectX::detail
