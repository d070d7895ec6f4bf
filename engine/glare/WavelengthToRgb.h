// Linear RGB of monochromatic light: the CIE 1931 colour-matching functions
// (multi-lobe piecewise-Gaussian fit) taken to linear sRGB (D65) and clamped
// to [0, 1]; no normalisation, no gamma. Single precision throughout.
#pragma once

#include <array>

namespace Lumivex {

float ColorMatchingX(float wavelength);  // nanometres
float ColorMatchingY(float wavelength);
float ColorMatchingZ(float wavelength);

// Red, green and blue, each in [0, 1].
std::array<float, 3> WavelengthToRgb(float wavelength);

}  // namespace Lumivex
