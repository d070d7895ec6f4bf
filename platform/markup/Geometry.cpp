/*
 * Builds Qt painter paths from markup geometries: an ellipse directly, a group by merging each
 * child's path in collection order.
 */
#include "platform/markup/Geometry.h"

#include <QPainterPath>
#include <stdexcept>

namespace Markup {

QPainterPath EllipseGeometry::ToQPainterPath() const {
  QPainterPath path;
  path.addEllipse(QPointF(center_.X, center_.Y), radiusX_, radiusY_);
  return path;
}

void GeometryCollection::Append(std::shared_ptr<Geometry> geometry) { items_.push_back(std::move(geometry)); }

std::shared_ptr<Geometry> GeometryCollection::GetAt(std::size_t index) const {
  if (index >= items_.size()) throw std::out_of_range("geometry index out of range");
  return items_[index];
}

void GeometryGroup::Children(std::shared_ptr<GeometryCollection> children) {
  // Keeps children_ non-null, so ToQPainterPath can read it without a check.
  children_ = children ? std::move(children) : std::make_shared<GeometryCollection>();
}

QPainterPath GeometryGroup::ToQPainterPath() const {
  QPainterPath path;
  for (std::size_t i = 0; i < children_->Size(); ++i) {
    // A null entry appended to the collection is skipped rather than dereferenced.
    if (const auto child = children_->GetAt(i)) path.addPath(child->ToQPainterPath());
  }
  return path;
}

}  // namespace Markup
