// Colour of the markup layer: four bytes, alpha first.
#pragma once

#include <cstdint>

class QColor;

namespace Markup {

struct Color {
  uint8_t A = 0;
  uint8_t R = 0;
  uint8_t G = 0;
  uint8_t B = 0;

  bool operator==(const Color&) const = default;
};

QColor ToQColor(Color color);

// The named colours of the platform that the program uses.
namespace Colors {
inline constexpr Color Gray{255, 128, 128, 128};
}  // namespace Colors

}  // namespace Markup
