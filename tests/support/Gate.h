// A gate a worker waits at until the test opens it, to order that worker
// behind other work without a wall clock. It opens at the latest when it
// goes, so a failed check cannot leave the worker waiting for good.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace testsupport {

class Gate {
 public:
  Gate() = default;
  ~Gate() { Open(); }
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;

  void Open() {
    std::lock_guard guard(state->mutex);
    state->open = true;
    state->changed.notify_all();
  }
  // What the worker calls; it may outlive the gate.
  std::function<void()> Waiter() const {
    return [state = state] {
      std::unique_lock guard(state->mutex);
      state->changed.wait(guard, [&] { return state->open; });
    };
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
  };
  std::shared_ptr<State> state = std::make_shared<State>();
};

}  // namespace testsupport
