#include "model/Colors.h"

namespace Lumivex {

// The constructors go through the interface's setters, as the details view
// expects of any colour it is handed.
Color::Color() {
  IColor& self = *this;
  self.Red(0.0f);
  self.Green(0.0f);
  self.Blue(0.0f);
  self.Alpha(1.0f);
}

GreyValueColor::GreyValueColor() {
  IColor& self = *this;
  self.Red(0.0f);
  self.Alpha(1.0f);
}

}  // namespace Lumivex
