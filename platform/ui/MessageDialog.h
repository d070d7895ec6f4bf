// A message box with a content text, an optional title and one close button,
// shown without blocking the caller. Like the platform's dialogs, only one is
// open at a time: showing another meanwhile raises E_ACCESSDENIED. Use on the
// UI thread. A box with an owner window is deleted with that window.
#pragma once

#include <QPointer>
#include <QWidget>
#include <string>

namespace ui {

class MessageDialog {
 public:
  explicit MessageDialog(std::wstring content, std::wstring title = {}, QWidget* owner = nullptr);

  // Returns as soon as the box is on screen; it closes itself when dismissed.
  void ShowAsync();

  // True while a box shown by ShowAsync is open.
  static bool IsAnyOpen();

 private:
  std::wstring content;
  std::wstring title;
  QPointer<QWidget> owner;
};

}  // namespace ui
