// The window's pointer cursor. A custom cursor names a cursor resource of the
// application package: the image ":/cursors/<id>.png" or ".xpm" among the
// program's Qt resources, hot spot at its centre. A missing resource shows the
// arrow.
#pragma once

#include <cstdint>
#include <memory>

class QCursor;

namespace ui {

enum class CoreCursorType : int32_t { Arrow = 0, Custom = 2 };

class CoreCursor {
 public:
  CoreCursor(CoreCursorType type, uint32_t id) : type_(type), id_(id) {}

  CoreCursorType Type() const { return type_; }
  uint32_t Id() const { return id_; }

  QCursor ToQCursor() const;

 private:
  CoreCursorType type_;
  uint32_t id_;
};

// The window of the UI thread; the program has one.
class CoreWindow {
 public:
  static CoreWindow& ForUiThread();

  // Null until a cursor is set.
  std::shared_ptr<CoreCursor> PointerCursor() const { return cursor_; }
  // Shown over the whole window at once. UI thread only.
  void PointerCursor(std::shared_ptr<CoreCursor> cursor);

 private:
  CoreWindow() = default;

  std::shared_ptr<CoreCursor> cursor_;
  bool overriding_ = false;
};

}  // namespace ui
