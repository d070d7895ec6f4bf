/*
 * Maps a wavelength to a clamped RGB triple: three curves, each a weighted sum of asymmetric
 * Gaussian lobes, are combined by a fixed linear transform, and each channel is then clamped to
 * [0, 1].
 */
#include "engine/WavelengthToRgb.h"

#include <cmath>

namespace Lumivex {

namespace {

// One lobe: `left` and `right` are the inverse widths of its two halves.
float Lobe(float wavelength, float mean, float left, float right) {
  // At the mean t is 0 and the lobe is 1; ColorMatchingY(568.8) is 0.821 plus 0.286 times exp(-0.5
  // x 1.22^2), about 0.957.
  const float t = (wavelength - mean) * (wavelength < mean ? left : right);
  return std::exp(-0.5f * t * t);
}

float Clamp01(float v) {
  // A NaN fails both tests and comes back unchanged.
  if (v >= 1.0f) return 1.0f;
  if (v <= 0.0f) return 0.0f;
  return v;
}

}  // namespace

float ColorMatchingX(float l) {
  return 1.056f * Lobe(l, 599.8f, 0.0264f, 0.0323f) + 0.362f * Lobe(l, 442.0f, 0.0624f, 0.0374f) -
         0.065f * Lobe(l, 501.1f, 0.0490f, 0.0382f);
}

float ColorMatchingY(float l) {
  return 0.821f * Lobe(l, 568.8f, 0.0213f, 0.0247f) + 0.286f * Lobe(l, 530.9f, 0.0613f, 0.0322f);
}

float ColorMatchingZ(float l) {
  return 1.217f * Lobe(l, 437.0f, 0.0845f, 0.0278f) + 0.681f * Lobe(l, 459.0f, 0.0385f, 0.0725f);
}

std::array<float, 3> WavelengthToRgb(float wavelength) {
  const float x = ColorMatchingX(wavelength);
  const float y = ColorMatchingY(wavelength);
  const float z = ColorMatchingZ(wavelength);
  const float r = 3.2406254f * x - 1.537208f * y - 0.4986286f * z;
  const float g = 1.8757561f * y - 0.9689307f * x + 0.0415175f * z;
  const float b = 0.0557101f * x - 0.2040211f * y + 1.0569959f * z;
  return {Clamp01(r), Clamp01(g), Clamp01(b)};
}

}  // namespace Lumivex
