// The application's window and the frame that shows its page.
#pragma once

#include <QPointer>
#include <QWidget>
#include <any>
#include <string>

namespace Lumivex {

// Where the window opens in a screen's `available` area, `frame` being what
// the window system adds around it: the size it prefers, within that area,
// but never below `minimum`.
QRect StartGeometry(const QRect& available, const QMargins& frame, const QSize& minimum);

// The one window of the process; its content is one widget.
class Window : public QWidget {
  Q_OBJECT

 public:
  static Window& Current();
  QWidget* Content() const { return content; }
  // Takes ownership of `widget`; the previous content is deleted.
  void SetContent(QWidget* widget);
  // Shows the window and brings it to the front; a hidden window opens
  // inside its screen's available area.
  void Activate();
  bool WasActivated() const { return activated; }

 signals:
  // The window was closed: the program ends with it.
  void closed();

 protected:
  // The window goes at once with its notices; the panels stop at their next
  // step, and the content is destroyed once the event loop has ended.
  void closeEvent(QCloseEvent* event) override;

 private:
  Window();
  QPointer<QWidget> content;
  bool activated = false;
};

// Shows one page at a time, made by type name through the markup type
// information at each navigation.
class Frame : public QWidget {
  Q_OBJECT

 public:
  explicit Frame(QWidget* parent = nullptr);
  int CacheSize() const { return cacheSize; }
  void CacheSize(int size) { cacheSize = size; }
  QWidget* Content() const { return content; }
  // Makes a new page of `pageType`, shows it in place of the current one and
  // hands it `parameter`. False when the type is not a page markup can make.
  // The page replaced is hidden at once and destroyed once its work has ended.
  bool Navigate(const std::wstring& pageType, const std::any& parameter);

 private:
  QPointer<QWidget> content;
  int cacheSize = 10;
};

}  // namespace Lumivex
