/*
 * Overwrites in place the colour of each bright pixel lit in all three channels with the input's
 * colour.
 */
#include "engine/glare/BrightPixelColours.h"

#include <algorithm>

namespace Lumivex {

void RecolourBrightPixels(std::span<float> bright, std::span<const float> input) {
  // Only whole pixels that both spans cover are visited; a trailing partial pixel is skipped.
  const size_t count = std::min(bright.size(), input.size()) / 4;
  for (size_t i = 0; i < count; ++i) {
    float* b = bright.data() + 4 * i;
    const float* in = input.data() + 4 * i;
    if (b[0] > 0.0f && b[1] > 0.0f && b[2] > 0.0f) std::copy_n(in, 3, b);
  }
}

}  // namespace Lumivex
