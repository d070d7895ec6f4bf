/*
 * Turns a CoreCursor into a Qt cursor and shows the chosen cursor across the whole application
 * through Qt's override cursor. CoreWindow keeps a single per-process holder of the current
 * cursor.
 */
#include "platform/ui/CoreCursor.h"

#include <QCursor>
#include <QGuiApplication>
#include <QPixmap>
#include <QString>

namespace ui {

QCursor CoreCursor::ToQCursor() const {
  switch (type_) {
    case CoreCursorType::Arrow:
      return QCursor(Qt::ArrowCursor);
    case CoreCursorType::Custom:
      // A custom cursor is loaded as a Qt resource named by its id, trying PNG first and then XPM,
      // with the hotspot at the image centre; a 32x32 image gets hotspot (16,16). When neither
      // image loads, the arrow cursor is used.
      for (const char* suffix : {".png", ".xpm"}) {
        const QPixmap image(QStringLiteral(":/cursors/%1%2").arg(id_).arg(QLatin1String(suffix)));
        if (!image.isNull()) return QCursor(image, image.width() / 2, image.height() / 2);
      }
      break;
  }
  return QCursor(Qt::ArrowCursor);
}

CoreWindow& CoreWindow::ForUiThread() {
  static CoreWindow window;
  return window;
}

// The cursor is always stored, but before a QGuiApplication exists nothing is shown. Only the
// first call pushes an override; later calls replace the one already on top instead of stacking
// more.
void CoreWindow::PointerCursor(std::shared_ptr<CoreCursor> cursor) {
  cursor_ = std::move(cursor);
  if (!qGuiApp) return;
  const QCursor shown = cursor_ ? cursor_->ToQCursor() : QCursor(Qt::ArrowCursor);
  if (overriding_) {
    QGuiApplication::changeOverrideCursor(shown);
  } else {
    QGuiApplication::setOverrideCursor(shown);
    overriding_ = true;
  }
}

}  // namespace ui
