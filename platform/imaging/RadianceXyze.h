// Radiance files of CIE XYZ (FORMAT=32-bit_rle_xyze), which the library does
// not read: their data is coded as RGBE is, so the library reads a copy
// whose header names RGBE, and the values are then taken from XYZ to linear
// sRGB primaries (D65 white).
#pragma once

#include "platform/imaging/DirectXTex.h"
#include "platform/imaging/SourceFile.h"

namespace DirectX::detail {

// Whether the header names the XYZE format.
bool IsRadianceXyze(const SourceFile& file);

HRESULT ReadRadianceXyze(const SourceFile& file, ScratchImage& image);

}  // namespace DirectX::detail
