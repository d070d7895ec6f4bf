/*
 * Models each CIE 1931 colour-matching function as a weighted sum of asymmetric Gaussian lobes,
 * then maps XYZ to linear sRGB with the standard matrix and clamps each channel. WavelengthToRgb
 * evaluates all three functions at one wavelength.
 */
#include "engine/glare/WavelengthToRgb.h"

#include <cmath>

namespace Lumivex {

namespace {

// One lobe: a Gaussian whose left and right halves have their own inverse widths.
float Lobe(float wavelength, float mean, float leftFactor, float rightFactor) {
  // The side of the mean picks the width factor: at mean + 10 with a rightFactor of 0.03, t is
  // 0.3, giving exp(-0.045), about 0.956.
  const float t = (wavelength - mean) * (wavelength < mean ? leftFactor : rightFactor);
  return std::exp(-0.5f * t * t);
}

// Clamps to [0, 1]; a NaN fails both tests and passes through unchanged.
float Saturate(float value) {
  if (value >= 1.0f) return 1.0f;
  if (value <= 0.0f) return 0.0f;
  return value;
}

}  // namespace

float ColorMatchingX(float wavelength) {
  return 1.056f * Lobe(wavelength, 599.8f, 0.0264f, 0.0323f) + 0.362f * Lobe(wavelength, 442.0f, 0.0624f, 0.0374f) -
         0.065f * Lobe(wavelength, 501.1f, 0.0490f, 0.0382f);
}

float ColorMatchingY(float wavelength) {
  return 0.821f * Lobe(wavelength, 568.8f, 0.0213f, 0.0247f) + 0.286f * Lobe(wavelength, 530.9f, 0.0613f, 0.0322f);
}

float ColorMatchingZ(float wavelength) {
  return 1.217f * Lobe(wavelength, 437.0f, 0.0845f, 0.0278f) + 0.681f * Lobe(wavelength, 459.0f, 0.0385f, 0.0725f);
}

std::array<float, 3> WavelengthToRgb(float wavelength) {
  const float x = ColorMatchingX(wavelength);
  const float y = ColorMatchingY(wavelength);
  const float z = ColorMatchingZ(wavelength);
  const float red = 3.2406254f * x - 1.537208f * y - 0.4986286f * z;
  const float green = 1.8757561f * y - 0.9689307f * x + 0.0415175f * z;
  const float blue = 0.0557101f * x - 0.2040211f * y + 1.0569959f * z;
  return {Saturate(red), Saturate(green), Saturate(blue)};
}

}  // namespace Lumivex
