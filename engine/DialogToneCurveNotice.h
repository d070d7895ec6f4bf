// The application's tone-curve notice: a message box without title, queued
// on the UI thread and owned by the window of the panel that gave it. Show
// never waits for the box, so the stage that calls it under the panel lock
// never waits for the UI thread; a notice that finds another box open, or
// whose panel is gone or no longer shown (its page replaced, its window
// closed), is dropped.
#pragma once

#include <QPointer>
#include <QWidget>
#include <memory>
#include <string>

#include "engine/tonemapping/Mai11.h"
#include "platform/ui/CoreDispatcher.h"

namespace Lumivex {

class DialogToneCurveNotice : public ToneCurveNotice {
 public:
  // Made on the UI thread.
  DialogToneCurveNotice(std::shared_ptr<ui::CoreDispatcher> dispatcher, QWidget* owner);
  void Show(const std::wstring& text) override;

 private:
  std::shared_ptr<ui::CoreDispatcher> dispatcher;
  const QPointer<QWidget> owner;
};

}  // namespace Lumivex
