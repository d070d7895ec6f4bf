// A point of the markup layer, in device-independent units.
#pragma once

namespace Markup {

struct Point {
  double X = 0.0;
  double Y = 0.0;

  bool operator==(const Point&) const = default;
};

}  // namespace Markup
