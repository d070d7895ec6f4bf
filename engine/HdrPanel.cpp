#include "engine/HdrPanel.h"

#include <utility>

#include "engine/DialogToneCurveNotice.h"
#include "engine/LogText.h"
#include "platform/diagnostics/Clock.h"

namespace Lumivex {

HdrPanel::HdrPanel(QWidget* parent)
    : DirectXPanels::DirectXPanelBase(parent),
      toneCurveNotice(std::make_shared<DialogToneCurveNotice>(Dispatcher(), this)) {
  WriteLog(CurrentTicks(), L"Contructor called");
  pointerRadius = 25;
  animationRunning = false;
  glareShown = true;
}

HdrPanel::~HdrPanel() { EndWorkers(); }

void HdrPanel::EndWorkers() {
  selfAnchor.Reset();
  Close();
  activity.WaitIdle();
}

void HdrPanel::Close() {
  closing = true;
  // The step in flight would otherwise run all its passes: a glare step on a
  // CPU device takes seconds. It now fails at its next read-back or creation,
  // and the run ends as closed.
  AbandonDevice();
  // A pulse runs until the flag falls; nobody else will clear it now.
  animationRunning = false;
  std::deque<LockedWork> dropped;
  {
    std::lock_guard guard(deferredLock);
    dropped.swap(deferredWork);
  }
  for (LockedWork& work : dropped) {
    if (work.dropped) work.dropped();
  }
}

HdrPanel::LockedPanel::LockedPanel(HdrPanel& panel) : panel(panel) {
  panel.criticalSection.lock();
  try {
    panel.CopyPendingParameters();
  } catch (...) {
    panel.criticalSection.unlock();
    throw;
  }
}

void HdrPanel::RunWithPanelLock(LockedWork work) {
  if (closing) {
    if (work.dropped) work.dropped();
    return;
  }
  // Earlier work still outstanding keeps this behind it, so that the UI
  // parts land in the order of the calls.
  // A `before` (the read of a file) may take long, so it never runs here.
  if (deferredOutstanding == 0 && !work.before && !work.offUiThread && (!work.locked || criticalSection.try_lock())) {
    if (work.locked) {
      std::unique_lock lock(criticalSection, std::adopt_lock);
      try {
        CopyPendingParameters();
      } catch (...) {
        // What `locked` would have undone (a scheduled flag) is undone here.
        if (work.dropped) work.dropped();
        return;
      }
      work.locked();
    }
    if (work.unlocked) work.unlocked();
    if (work.onUi) work.onUi();
    return;
  }
  ++deferredOutstanding;
  bool start = false;
  {
    std::lock_guard guard(deferredLock);
    deferredWork.push_back(std::move(work));
    start = !std::exchange(deferredWorkerRunning, true);
  }
  if (start) {
    Windows::Foundation::RunOnWorkerPool([this, hold = activity.Hold()] { RunDeferredWork(); });
  }
}

void HdrPanel::RunDeferredWork() {
  for (;;) {
    LockedWork work;
    {
      std::lock_guard guard(deferredLock);
      if (deferredWork.empty()) {
        deferredWorkerRunning = false;
        return;
      }
      work = std::move(deferredWork.front());
      deferredWork.pop_front();
    }
    // A close made while this waited for the lock drops it too, and so does
    // a failure before `locked` ran: its `onUi` would report work not done.
    bool ran = false;
    bool reached = false;
    // The parts catch their own failures; whatever escapes them must not
    // stop the work queued behind.
    try {
      if (!closing && work.before && !work.before()) work.locked = nullptr;
      if (!closing && work.locked) {
        LockedPanel lock(*this);
        if (!closing) {
          reached = true;
          work.locked();
          ran = true;
        }
      } else {
        ran = !closing;
      }
      if (ran && work.unlocked) work.unlocked();
    } catch (...) {
      ran = reached;
    }
    if (!ran) {
      if (work.dropped) work.dropped();
      work.onUi = nullptr;
    }
    Dispatcher()->RunAsync([weak = selfAnchor.Get(), onUi = std::move(work.onUi)] {
      const std::shared_ptr<HdrPanel> self = weak.lock();
      if (!self) return;
      --self->deferredOutstanding;
      if (onUi) onUi();
    });
  }
}

int64_t HdrPanel::CurrentTicks() { return lumivex::diagnostics::NowTicks(); }

void HdrPanel::WriteLog(int64_t ticks, const std::wstring& message) {
  // Formatted first, so the lock covers only the append of the whole line.
  // Names in the message (files, exceptions' texts) may hold line breaks:
  // escaped, they leave every line one line.
  const std::wstring line = FormatLogTime(ticks) + L" " + EscapeControlCharacters(message) + L"\n";
  std::lock_guard guard(logLock);
  log << line;
}

void HdrPanel::LogException(const std::wstring& message, const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    const std::string what = e.what();
    WriteLog(CurrentTicks(), message + L": " + std::wstring(what.begin(), what.end()));
  } catch (...) {
    WriteLog(CurrentTicks(), message);
  }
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
    // The last body stays counted while its idle calls run: they post to the
    // application, which the UI thread destroys once the panel's wait ended.
    for (;;) {
      std::vector<std::function<void()>> calls;
      {
        std::lock_guard guard(mutex);
        if (running > 1) {
          --running;
          return;
        }
        calls.swap(onIdle);
        if (calls.empty()) {
          running = 0;
          idle.notify_all();
          return;  // the panel may be destroyed from here on
        }
      }
      for (const auto& call : calls) call();
    }
  });
}

void HdrPanel::Activity::WhenIdle(std::function<void()> call) {
  {
    std::lock_guard guard(mutex);
    if (running != 0) {
      onIdle.push_back(std::move(call));
      return;
    }
  }
  call();
}

void HdrPanel::WhenIdle(std::function<void()> onUi) {
  activity.WhenIdle([dispatcher = Dispatcher(), onUi = std::move(onUi)] { dispatcher->RunAsync(onUi); });
}

void HdrPanel::Activity::WaitIdle() {
  std::unique_lock guard(mutex);
  idle.wait(guard, [this] { return running == 0; });
}

}  // namespace Lumivex
