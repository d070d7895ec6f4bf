// A queue of work for one thread (the UI thread in the application). Completion
// continuations of asynchronous operations are delivered through it.
#pragma once

#include <functional>
#include <memory>

namespace Windows::Foundation {

class IDispatcher {
 public:
  virtual ~IDispatcher() = default;
  // Queues `work` to run later on the dispatcher's thread and returns at once;
  // callable from any thread, never waits for the dispatcher's thread.
  virtual void RunAsync(std::function<void()> work) = 0;
};

// The dispatcher of the calling thread, used when a continuation is attached
// there; null on threads that have none (continuations then run inline).
std::shared_ptr<IDispatcher> CurrentDispatcher();
void SetCurrentDispatcher(std::shared_ptr<IDispatcher> dispatcher);

// Makes `dispatcher` the calling thread's dispatcher for one scope.
class ScopedCurrentDispatcher {
 public:
  explicit ScopedCurrentDispatcher(std::shared_ptr<IDispatcher> dispatcher) : previous_(CurrentDispatcher()) {
    SetCurrentDispatcher(std::move(dispatcher));
  }
  ~ScopedCurrentDispatcher() { SetCurrentDispatcher(std::move(previous_)); }
  ScopedCurrentDispatcher(const ScopedCurrentDispatcher&) = delete;
  ScopedCurrentDispatcher& operator=(const ScopedCurrentDispatcher&) = delete;

 private:
  std::shared_ptr<IDispatcher> previous_;
};

}  // namespace Windows::Foundation
