/*
 * Keeps gradient stops and converts a linear gradient brush into a Qt gradient. The angle
 * constructor sets only the end point, a unit vector from the (0, 0) start. ToQBrush adds the
 * stops in collection order after forcing their offsets into 0..1.
 */
#include "platform/markup/LinearGradientBrush.h"

#include <QBrush>
#include <QColor>
#include <QLinearGradient>
#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <utility>

namespace Markup {

void GradientStopCollection::Append(std::shared_ptr<GradientStop> stop) { stops_.push_back(std::move(stop)); }

std::shared_ptr<GradientStop> GradientStopCollection::GetAt(std::size_t index) const {
  if (index >= stops_.size()) throw std::out_of_range("gradient stop index out of range");
  return stops_[index];
}

LinearGradientBrush::LinearGradientBrush() : stops_(std::make_shared<GradientStopCollection>()) {}

LinearGradientBrush::LinearGradientBrush(std::shared_ptr<GradientStopCollection> stops, double angleDegrees)
    : stops_(stops ? std::move(stops) : std::make_shared<GradientStopCollection>()) {
  // For 90 degrees this gives (cos π/2, sin π/2), about (0, 1), so the gradient runs top to
  // bottom.
  const double radians = angleDegrees * std::numbers::pi / 180.0;
  end_ = {std::cos(radians), std::sin(radians)};
}

void LinearGradientBrush::GradientStops(std::shared_ptr<GradientStopCollection> stops) {
  stops_ = stops ? std::move(stops) : std::make_shared<GradientStopCollection>();
}

QBrush LinearGradientBrush::ToQBrush() const {
  // Qt would paint a gradient without stops black to white.
  if (stops_->Size() == 0) return QBrush(Qt::NoBrush);
  QLinearGradient gradient(start_.X, start_.Y, end_.X, end_.Y);
  // ObjectMode makes Qt read the points as fractions of the shape's bounding box.
  gradient.setCoordinateMode(QGradient::ObjectMode);
  for (std::size_t i = 0; i < stops_->Size(); ++i) {
    const auto stop = stops_->GetAt(i);
    // Qt takes offsets in 0..1 only and drops others with a warning.
    const double offset = std::isnan(stop->Offset()) ? 0.0 : std::clamp(stop->Offset(), 0.0, 1.0);
    gradient.setColorAt(offset, ToQColor(stop->Color()));
  }
  return QBrush(gradient);
}

}  // namespace Markup
