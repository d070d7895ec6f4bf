// The linear sRGB colour of monochromatic light: the CIE 1931 colour-matching
// functions as a sum of piecewise Gaussian lobes, the XYZ to linear sRGB (D65)
// matrix, each channel clamped to [0, 1]. No normalisation, no gamma.
#pragma once

#include <array>

namespace Lumivex {

float ColorMatchingX(float wavelength);
float ColorMatchingY(float wavelength);
float ColorMatchingZ(float wavelength);

// Red, green and blue of light of `wavelength` nanometres.
std::array<float, 3> WavelengthToRgb(float wavelength);

}  // namespace Lumivex
