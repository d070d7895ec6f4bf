// The application's lifetime events. The process has one Application; the
// program (and tests) raise Suspending and Resuming on it.
#pragma once

#include "platform/ui/Event.h"

namespace ui {

// No deferral is offered: nothing is saved asynchronously on suspension.
struct SuspendingEventArgs {};

class Application {
 public:
  static Application& Current();

  Event<Application, SuspendingEventArgs> Suspending;
  Event<Application, EventArgs> Resuming;

  size_t RaiseSuspending() { return Suspending.Raise(*this, SuspendingEventArgs{}); }
  size_t RaiseResuming() { return Resuming.Raise(*this, EventArgs{}); }

 private:
  Application() = default;
};

}  // namespace ui
