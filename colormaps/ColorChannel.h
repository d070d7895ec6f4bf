// Conversion of a colour channel in 0..1 to a byte.
#pragma once

#include <cmath>
#include <cstdint>

namespace Lumivex {

// v = 255 x value in single precision; v >= 255 gives 255, v <= 0 gives 0,
// otherwise v truncated toward zero. NaN gives 0: converting it would be
// undefined behaviour.
inline uint8_t ColorChannelToByte(float value) {
  const float v = 255.0f * value;
  if (std::isnan(v) || v <= 0.0f) return 0;
  if (v >= 255.0f) return 255;
  return static_cast<uint8_t>(v);
}

}  // namespace Lumivex
