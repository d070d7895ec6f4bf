#include "engine/DialogToneCurveNotice.h"

#include "platform/d3d11/ComBase.h"
#include "platform/ui/MessageDialog.h"

namespace Lumivex {

DialogToneCurveNotice::DialogToneCurveNotice(std::shared_ptr<ui::CoreDispatcher> dispatcher)
    : dispatcher(std::move(dispatcher)) {}

void DialogToneCurveNotice::Show(const std::wstring& text) {
  dispatcher->RunAsync([text] {
    try {
      ui::MessageDialog(text).ShowAsync();
    } catch (const HResultError&) {
      // Another box is open: the notice is only informative, so it is dropped.
    }
  });
}

}  // namespace Lumivex
