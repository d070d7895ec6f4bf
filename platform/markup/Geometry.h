// Geometries of the markup layer: shapes a Path strokes. Handles and
// properties as in Brush.h.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "platform/markup/Point.h"

class QPainterPath;

namespace Markup {

class Geometry {
 public:
  virtual ~Geometry() = default;
  virtual QPainterPath ToQPainterPath() const = 0;
};

class EllipseGeometry final : public Geometry {
 public:
  Point Center() const { return center_; }
  void Center(Point center) { center_ = center; }
  double RadiusX() const { return radiusX_; }
  void RadiusX(double radius) { radiusX_ = radius; }
  double RadiusY() const { return radiusY_; }
  void RadiusY(double radius) { radiusY_ = radius; }

  QPainterPath ToQPainterPath() const override;

 private:
  Point center_;
  double radiusX_ = 0.0;
  double radiusY_ = 0.0;
};

// Geometries in the order they were appended.
class GeometryCollection {
 public:
  void Append(std::shared_ptr<Geometry> geometry);
  std::size_t Size() const { return items_.size(); }
  // Throws std::out_of_range when index is not below Size().
  std::shared_ptr<Geometry> GetAt(std::size_t index) const;

 private:
  std::vector<std::shared_ptr<Geometry>> items_;
};

// The union of its children's outlines.
class GeometryGroup final : public Geometry {
 public:
  GeometryGroup() : children_(std::make_shared<GeometryCollection>()) {}

  std::shared_ptr<GeometryCollection> Children() const { return children_; }
  // Null stands for an empty collection.
  void Children(std::shared_ptr<GeometryCollection> children);

  QPainterPath ToQPainterPath() const override;

 private:
  std::shared_ptr<GeometryCollection> children_;
};

}  // namespace Markup
