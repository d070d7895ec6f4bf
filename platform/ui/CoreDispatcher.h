// Runs callables on the UI (Qt main) thread. RunAsync always queues and never
// waits, also when called on the UI thread itself.
#pragma once

#include <exception>
#include <functional>
#include <memory>

#include "platform/async/Dispatcher.h"

namespace ui {

enum class CoreDispatcherPriority { Normal };

class CoreDispatcher : public Windows::Foundation::IDispatcher {
 public:
  // The dispatcher of the thread that runs the Qt application's event loop.
  static const std::shared_ptr<CoreDispatcher>& ForUiThread();

  void RunAsync(CoreDispatcherPriority priority, std::function<void()> callable);
  void RunAsync(std::function<void()> callable) override {
    RunAsync(CoreDispatcherPriority::Normal, std::move(callable));
  }

  // An exception escaping a queued callable goes here on the UI thread (it must
  // not unwind through Qt's event loop). The default handler terminates, as an
  // unhandled exception would. Returns the previous handler.
  using UnhandledExceptionHandler = std::function<void(std::exception_ptr)>;
  static UnhandledExceptionHandler SetUnhandledExceptionHandler(UnhandledExceptionHandler handler);

 private:
  CoreDispatcher() = default;
};

}  // namespace ui
