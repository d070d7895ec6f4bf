#include "engine/DialogToneCurveNotice.h"

#include "platform/d3d11/ComBase.h"
#include "platform/ui/MessageDialog.h"

namespace Lumivex {

DialogToneCurveNotice::DialogToneCurveNotice(std::shared_ptr<ui::CoreDispatcher> dispatcher, QWidget* owner)
    : dispatcher(std::move(dispatcher)), owner(owner) {}

void DialogToneCurveNotice::Show(const std::wstring& text) {
  dispatcher->RunAsync([text, owner = owner] {
    // Read on the UI thread only, where the owner is deleted and hidden.
    if (!owner || !owner->isVisible()) return;
    try {
      ui::MessageDialog(text, {}, owner->window()).ShowAsync();
    } catch (const HResultError&) {
      // Another box is open: the notice is only informative, so it is dropped.
    }
  });
}

}  // namespace Lumivex
