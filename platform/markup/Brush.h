// Brushes of the markup layer, painted through Qt.
//
// Markup objects are reference-counted runtime objects: they are made with
// std::make_shared and passed as std::shared_ptr; two handles name the same
// object when their pointers are equal. A property is read by calling its
// name without arguments and written by calling it with the new value.
#pragma once

#include <memory>

#include "platform/markup/Color.h"

class QBrush;

namespace Markup {

class Brush {
 public:
  virtual ~Brush() = default;

  // The Qt brush that paints this brush over a shape; relative coordinates
  // refer to the shape's bounding box.
  virtual QBrush ToQBrush() const = 0;
};

class SolidColorBrush final : public Brush {
 public:
  SolidColorBrush() = default;
  explicit SolidColorBrush(Markup::Color color) : color_(color) {}

  Markup::Color Color() const { return color_; }
  void Color(Markup::Color color) { color_ = color; }

  QBrush ToQBrush() const override;

 private:
  Markup::Color color_;
};

}  // namespace Markup
