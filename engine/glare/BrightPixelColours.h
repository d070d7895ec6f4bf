// The colours the light-source extraction sees: bright pixels take the input
// image's colour, so light sources are told apart by their real brightness.
#pragma once

#include <span>

namespace Lumivex {

// Both images hold four floats per pixel, of the same size. A pixel whose red,
// green and blue are all above 0 takes the input's red, green and blue (a NaN
// fails the test); alpha and every other pixel keep their values.
void RecolourBrightPixels(std::span<float> bright, std::span<const float> input);

}  // namespace Lumivex
