/*
 * Queues callables onto the Qt application's thread and sends any exception they throw to one
 * process-wide handler. The handler sits behind a mutex, so it can be swapped from any thread
 * while a queued call reads it.
 */
#include "platform/ui/CoreDispatcher.h"

#include <QCoreApplication>
#include <mutex>

#include "platform/async/QueuedCall.h"

namespace ui {

namespace {

std::mutex handlerMutex;
CoreDispatcher::UnhandledExceptionHandler unhandledExceptionHandler;

void ReportUnhandled(std::exception_ptr error) {
  CoreDispatcher::UnhandledExceptionHandler handler;
  {
    std::lock_guard guard(handlerMutex);
    // The handler is copied under the lock and called after the lock is released. A handler that
    // calls SetUnhandledExceptionHandler therefore does not deadlock on this non-recursive mutex.
    handler = unhandledExceptionHandler;
  }
  if (!handler) std::rethrow_exception(error);  // from a noexcept frame: terminates with the message
  handler(error);
}

}  // namespace

const std::shared_ptr<CoreDispatcher>& CoreDispatcher::ForUiThread() {
  static const std::shared_ptr<CoreDispatcher> dispatcher(new CoreDispatcher);
  return dispatcher;
}

void CoreDispatcher::RunAsync(CoreDispatcherPriority, std::function<void()> callable) {
  // Posting to the application object queues the call on its (the main) thread.
  Windows::Foundation::PostQueuedCall(QCoreApplication::instance(), [callable = std::move(callable)]() noexcept {
    try {
      callable();
    } catch (...) {
      ReportUnhandled(std::current_exception());
    }
  });
}

CoreDispatcher::UnhandledExceptionHandler CoreDispatcher::SetUnhandledExceptionHandler(
    UnhandledExceptionHandler handler) {
  std::lock_guard guard(handlerMutex);
  return std::exchange(unhandledExceptionHandler, std::move(handler));
}

}  // namespace ui
