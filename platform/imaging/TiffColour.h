// Colour the TIFF library hands back as the file stores it, made into the
// straight-alpha sRGB the readers give.
#pragma once

#include "platform/imaging/DirectXTex.h"
#include "platform/imaging/PixelConversion.h"

namespace DirectX::detail {

// CIE L*a*b* of 8 or 16 bits (L* unsigned, a* and b* signed) in the first
// three of `channels` components, into sRGB of the same precision. The
// file's white becomes the display's: L* = 100 is white.
void CieLabToSrgb(const Image& image, int channels, Component kind);

// Divides the colour of RGBA pixels by their alpha; fully transparent pixels
// keep theirs.
void Unpremultiply(const Image& image, Component kind);

}  // namespace DirectX::detail
