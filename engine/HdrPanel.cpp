#include "engine/HdrPanel.h"

#include "engine/DialogToneCurveNotice.h"
#include "engine/LogText.h"
#include "platform/diagnostics/Clock.h"

namespace Lumivex {

HdrPanel::HdrPanel(QWidget* parent)
    : DirectXPanels::DirectXPanelBase(parent), toneCurveNotice(std::make_shared<DialogToneCurveNotice>(Dispatcher())) {
  WriteLog(CurrentTicks(), L"Contructor called");
  pointerRadius = 25;
  animationRunning = false;
  glareShown = true;
}

HdrPanel::~HdrPanel() {
  selfAnchor.Reset();
  // A pulse runs until the flag falls; nobody else will clear it now.
  animationRunning = false;
  activity.WaitIdle();
}

int64_t HdrPanel::CurrentTicks() { return lumivex::diagnostics::NowTicks(); }

void HdrPanel::WriteLog(int64_t ticks, const std::wstring& message) {
  // Formatted first, so the lock covers only the append of the whole line.
  const std::wstring line = FormatLogTime(ticks) + L" " + message + L"\n";
  std::lock_guard guard(logLock);
  log << line;
}

std::wstring HdrPanel::GetLog() const {
  std::lock_guard guard(logLock);
  return log.str();
}

std::shared_ptr<ImageDetailsView> HdrPanel::GetImageDetailsView() const {
  // Writers of the record hold the panel lock and, while they write, this
  // leaf lock; the UI thread needs only the leaf lock, so it never waits for
  // a stage to finish.
  ImageDetails details;
  {
    std::lock_guard guard(detailsLock);
    details = imageDetails;
  }
  return details.CreateView();
}

std::shared_ptr<void> HdrPanel::Activity::Hold() {
  {
    std::lock_guard guard(mutex);
    ++running;
  }
  return std::shared_ptr<void>(nullptr, [this](void*) {
    std::lock_guard guard(mutex);
    if (--running == 0) idle.notify_all();
  });
}

void HdrPanel::Activity::WaitIdle() {
  std::unique_lock guard(mutex);
  idle.wait(guard, [this] { return running == 0; });
}

}  // namespace Lumivex
