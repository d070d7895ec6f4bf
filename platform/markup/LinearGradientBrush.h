// Linear gradient brush of the markup layer and its gradient stops.
// Handles and properties as in Brush.h.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "platform/markup/Brush.h"
#include "platform/markup/Color.h"
#include "platform/markup/Point.h"

namespace Markup {

class GradientStop {
 public:
  double Offset() const { return offset_; }
  void Offset(double offset) { offset_ = offset; }
  Markup::Color Color() const { return color_; }
  void Color(Markup::Color color) { color_ = color; }

 private:
  double offset_ = 0.0;
  Markup::Color color_;
};

// Stops in the order they were appended; the brush sorts nothing.
class GradientStopCollection {
 public:
  void Append(std::shared_ptr<GradientStop> stop);
  std::size_t Size() const { return stops_.size(); }
  // Throws std::out_of_range when index is not below Size().
  std::shared_ptr<GradientStop> GetAt(std::size_t index) const;

 private:
  std::vector<std::shared_ptr<GradientStop>> stops_;
};

// Start and end points are relative to the painted shape's bounding box.
class LinearGradientBrush final : public Brush {
 public:
  // From (0, 0) to (1, 1), no stops.
  LinearGradientBrush();
  // From (0, 0) towards `angleDegrees` (0 runs left to right, 90 top to bottom).
  LinearGradientBrush(std::shared_ptr<GradientStopCollection> stops, double angleDegrees);

  std::shared_ptr<GradientStopCollection> GradientStops() const { return stops_; }
  // Null stands for an empty collection.
  void GradientStops(std::shared_ptr<GradientStopCollection> stops);
  Point StartPoint() const { return start_; }
  void StartPoint(Point point) { start_ = point; }
  Point EndPoint() const { return end_; }
  void EndPoint(Point point) { end_ = point; }

  // Without stops the brush paints nothing (transparent).
  QBrush ToQBrush() const override;

 private:
  std::shared_ptr<GradientStopCollection> stops_;
  Point start_;
  Point end_{1.0, 1.0};
};

}  // namespace Markup
