// Arguments of a pointer event routed to an element: where the pointer is,
// relative to any element, the key modifiers held, and whether a handler has
// dealt with the event.
#pragma once

#include <cstdint>

#include "platform/markup/Point.h"

class QMouseEvent;
class QWidget;

namespace ui {

enum class VirtualKeyModifiers : uint32_t { None = 0, Control = 1, Menu = 2, Shift = 4, Windows = 8 };

constexpr VirtualKeyModifiers operator|(VirtualKeyModifiers a, VirtualKeyModifiers b) {
  return static_cast<VirtualKeyModifiers>(static_cast<uint32_t>(a) | static_cast<uint32_t>(b));
}

struct PointerPoint {
  Markup::Point Position;
};

class PointerRoutedEventArgs {
 public:
  // `position` is in the coordinates of `source`, the element that received the event.
  PointerRoutedEventArgs(const QWidget* source, Markup::Point position, VirtualKeyModifiers modifiers)
      : source_(source), position_(position), modifiers_(modifiers) {}
  // A Qt mouse event received by `source`.
  static PointerRoutedEventArgs FromQt(const QWidget* source, const QMouseEvent& event);

  // The pointer's position relative to `relativeTo`; null means the source's
  // window.
  PointerPoint GetCurrentPoint(const QWidget* relativeTo) const;
  VirtualKeyModifiers KeyModifiers() const { return modifiers_; }
  bool Handled() const { return handled_; }
  void Handled(bool handled) { handled_ = handled; }

 private:
  const QWidget* source_;
  Markup::Point position_;
  VirtualKeyModifiers modifiers_;
  bool handled_ = false;
};

}  // namespace ui
