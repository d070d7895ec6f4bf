// Visual elements of the markup layer and the children collection of a panel,
// painted through Qt. Handles and properties as in Brush.h. Elements sit at
// the panel's origin; their render transform moves them.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/markup/Brush.h"
#include "platform/markup/Geometry.h"
#include "platform/markup/Transform.h"

class QPainter;

namespace Markup {

class UIElement {
 public:
  virtual ~UIElement() = default;

  std::shared_ptr<Markup::Transform> RenderTransform() const { return renderTransform_; }
  void RenderTransform(std::shared_ptr<Markup::Transform> transform) { renderTransform_ = std::move(transform); }

  // Paints the element with its render transform; the painter's state is kept.
  void Paint(QPainter& painter) const;

 protected:
  virtual void PaintContent(QPainter& painter) const = 0;

 private:
  std::shared_ptr<Markup::Transform> renderTransform_;
};

// One or more lines of text from the element's top-left corner. Without a
// foreground the text is not painted.
class TextBlock final : public UIElement {
 public:
  std::wstring Text() const { return text_; }
  void Text(std::wstring text) { text_ = std::move(text); }
  std::shared_ptr<Brush> Foreground() const { return foreground_; }
  void Foreground(std::shared_ptr<Brush> brush) { foreground_ = std::move(brush); }

 protected:
  void PaintContent(QPainter& painter) const override;

 private:
  std::wstring text_;
  std::shared_ptr<Brush> foreground_;
};

// The outline of its data, stroked; nothing is filled.
class Path final : public UIElement {
 public:
  std::shared_ptr<Geometry> Data() const { return data_; }
  void Data(std::shared_ptr<Geometry> data) { data_ = std::move(data); }
  std::shared_ptr<Brush> Stroke() const { return stroke_; }
  void Stroke(std::shared_ptr<Brush> brush) { stroke_ = std::move(brush); }
  double StrokeThickness() const { return strokeThickness_; }
  void StrokeThickness(double thickness) { strokeThickness_ = thickness; }

 protected:
  void PaintContent(QPainter& painter) const override;

 private:
  std::shared_ptr<Geometry> data_;
  std::shared_ptr<Brush> stroke_;
  double strokeThickness_ = 1.0;
};

// A panel's children, painted in order over the panel's own content. The
// owner hears of every change so it can repaint.
class UIElementCollection {
 public:
  explicit UIElementCollection(std::function<void()> changed = {}) : changed_(std::move(changed)) {}

  void Append(std::shared_ptr<UIElement> element);
  void Clear();
  std::size_t Size() const { return items_.size(); }
  // Throws std::out_of_range when index is not below Size().
  std::shared_ptr<UIElement> GetAt(std::size_t index) const;

  void Paint(QPainter& painter) const;

 private:
  std::vector<std::shared_ptr<UIElement>> items_;
  std::function<void()> changed_;
};

}  // namespace Markup
