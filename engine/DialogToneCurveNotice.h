// The application's tone-curve notice: a message box without title, queued
// on the UI thread. Show never waits for the box, so the stage that calls it
// under the panel lock never waits for the UI thread; a notice that finds
// another box open is dropped.
#pragma once

#include <memory>
#include <string>

#include "engine/tonemapping/Mai11.h"
#include "platform/ui/CoreDispatcher.h"

namespace Lumivex {

class DialogToneCurveNotice : public ToneCurveNotice {
 public:
  explicit DialogToneCurveNotice(std::shared_ptr<ui::CoreDispatcher> dispatcher);
  void Show(const std::wstring& text) override;

 private:
  std::shared_ptr<ui::CoreDispatcher> dispatcher;
};

}  // namespace Lumivex
