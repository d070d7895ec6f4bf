/*
 * Paints markup elements through a QPainter. Paint brackets each subclass's content with save and
 * restore around its render transform. The collection paints its children in append order and
 * calls the owner's callback after each append or clear.
 */
#include "platform/markup/UIElement.h"

#include <QBrush>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QTransform>
#include <stdexcept>

namespace Markup {

void UIElement::Paint(QPainter& painter) const {
  painter.save();
  // True combines this transform with the painter's current one instead of replacing it, so
  // translations nest.
  if (renderTransform_) painter.setTransform(renderTransform_->ToQTransform(), true);
  PaintContent(painter);
  painter.restore();
}

void TextBlock::PaintContent(QPainter& painter) const {
  if (!foreground_ || text_.empty()) return;
  painter.setPen(QPen(foreground_->ToQBrush(), 1.0));
  // Large enough bounds that no line is clipped; the text starts at the origin.
  const QRectF bounds(0.0, 0.0, 1.0e5, 1.0e5);
  painter.drawText(bounds, Qt::AlignLeft | Qt::AlignTop, QString::fromStdWString(text_));
}

void Path::PaintContent(QPainter& painter) const {
  if (!data_ || !stroke_) return;
  painter.setPen(QPen(stroke_->ToQBrush(), strokeThickness_));
  // Resets the fill, so a brush set earlier on this painter does not fill the outline.
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(data_->ToQPainterPath());
}

void UIElementCollection::Append(std::shared_ptr<UIElement> element) {
  // Rejecting null here lets Paint call each element without a check.
  if (!element) throw std::invalid_argument("a null element cannot be a child");
  items_.push_back(std::move(element));
  if (changed_) changed_();
}

void UIElementCollection::Clear() {
  items_.clear();
  if (changed_) changed_();
}

std::shared_ptr<UIElement> UIElementCollection::GetAt(std::size_t index) const {
  if (index >= items_.size()) throw std::out_of_range("element index out of range");
  return items_[index];
}

void UIElementCollection::Paint(QPainter& painter) const {
  for (const auto& element : items_) element->Paint(painter);
}

}  // namespace Markup
