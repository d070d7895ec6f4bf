/*
 * Builds pointer event arguments from Qt mouse events by translating Qt modifier flags into
 * VirtualKeyModifiers bits. It maps the stored position from source-local coordinates into another
 * widget's coordinates through global screen coordinates.
 */
#include "platform/ui/PointerRoutedEventArgs.h"

#include <QMouseEvent>
#include <QWidget>

namespace ui {

PointerRoutedEventArgs PointerRoutedEventArgs::FromQt(const QWidget* source, const QMouseEvent& event) {
  const Qt::KeyboardModifiers qt = event.modifiers();
  auto modifiers = VirtualKeyModifiers::None;
  if (qt & Qt::ControlModifier) modifiers = modifiers | VirtualKeyModifiers::Control;
  if (qt & Qt::AltModifier) modifiers = modifiers | VirtualKeyModifiers::Menu;
  if (qt & Qt::ShiftModifier) modifiers = modifiers | VirtualKeyModifiers::Shift;
  if (qt & Qt::MetaModifier) modifiers = modifiers | VirtualKeyModifiers::Windows;
  const QPointF p = event.position();
  return PointerRoutedEventArgs(source, {p.x(), p.y()}, modifiers);
}

PointerPoint PointerRoutedEventArgs::GetCurrentPoint(const QWidget* relativeTo) const {
  if (!source_ || relativeTo == source_) return {position_};
  const QPointF local(position_.X, position_.Y);
  const QPointF global = source_->mapToGlobal(local);
  // For example, (10, 5) in a source whose origin lies at (100, 50) inside relativeTo comes out as
  // (110, 55).
  const QPointF mapped = relativeTo ? relativeTo->mapFromGlobal(global) : source_->window()->mapFromGlobal(global);
  return {{mapped.x(), mapped.y()}};
}

}  // namespace ui
