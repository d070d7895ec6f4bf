// Render transforms of the markup layer. Handles and properties as in Brush.h.
#pragma once

class QTransform;

namespace Markup {

class Transform {
 public:
  virtual ~Transform() = default;
  virtual QTransform ToQTransform() const = 0;
};

// Moves an element by (X, Y) from where its layout put it.
class TranslateTransform final : public Transform {
 public:
  double X() const { return x_; }
  void X(double x) { x_ = x; }
  double Y() const { return y_; }
  void Y(double y) { y_ = y; }

  QTransform ToQTransform() const override;

 private:
  double x_ = 0.0;
  double y_ = 0.0;
};

}  // namespace Markup
