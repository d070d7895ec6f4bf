// Dispatcher on a Qt event loop: work is posted as a queued call to a QObject
// (the application object by default) and runs on that object's thread.
#pragma once

#include <QObject>
#include <QPointer>
#include <chrono>
#include <functional>

#include "platform/async/Dispatcher.h"

namespace Windows::Foundation {

class QtDispatcher : public IDispatcher {
 public:
  // `context` null means the application object (qApp), which must exist.
  explicit QtDispatcher(QObject* context = nullptr);
  // Dropped silently once the context object is gone (the loop has shut down).
  void RunAsync(std::function<void()> work) override;

 private:
  QPointer<QObject> context_;
};

// Runs the calling thread's Qt event loop until `done` answers true or the
// timeout passes; returns the last answer of `done`. For tests and tools.
bool ProcessEventsUntil(const std::function<bool()>& done,
                        std::chrono::milliseconds timeout = std::chrono::seconds(30));

}  // namespace Windows::Foundation
