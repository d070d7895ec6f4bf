// Events with subscribable handlers. A handler may hold its target weakly:
// once the target is gone the handler reports itself disconnected and is
// dropped, so an event raised later reaches nobody.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace ui {

// Arguments of events that carry nothing.
struct EventArgs {};

// Hands out weak references to an object from its constructor on. The owner
// resets it first thing in its destructor, so no handler reaches a half-
// destroyed object. Handing out is safe on any thread, during the reset too
// (workers hand out references for their continuations); locking must not
// race with destruction: events and destruction happen on the UI thread.
template <class T>
class WeakAnchor {
 public:
  explicit WeakAnchor(T* object) : anchor_(object, [](T*) {}), weak_(anchor_) {}
  WeakAnchor(const WeakAnchor&) = delete;
  WeakAnchor& operator=(const WeakAnchor&) = delete;

  std::weak_ptr<T> Get() const { return weak_; }
  void Reset() { anchor_.reset(); }

 private:
  std::shared_ptr<T> anchor_;
  // Never written after construction, so reading it races with nothing.
  const std::weak_ptr<T> weak_;
};

template <class Sender, class Args>
class Event {
 public:
  // Returns false when the handler's target is gone.
  using Handler = std::function<bool(Sender&, const Args&)>;

  Event() = default;
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  uint64_t Add(std::function<void(Sender&, const Args&)> handler) {
    return AddHandler([handler = std::move(handler)](Sender& sender, const Args& args) {
      handler(sender, args);
      return true;
    });
  }

  // Calls target->*method (virtually) while the target lives.
  template <class Target>
  uint64_t Add(std::weak_ptr<Target> target, void (Target::*method)(Sender&, const Args&)) {
    return AddHandler([target = std::move(target), method](Sender& sender, const Args& args) {
      const std::shared_ptr<Target> strong = target.lock();
      if (!strong) return false;
      ((*strong).*method)(sender, args);
      return true;
    });
  }

  void Remove(uint64_t token) {
    std::lock_guard guard(mutex_);
    std::erase_if(handlers_, [token](const Entry& e) { return e.token == token; });
  }

  // Runs the handlers on the calling thread in subscription order; returns how
  // many were reached. Exceptions from a handler reach the caller.
  size_t Raise(Sender& sender, const Args& args) {
    std::vector<Entry> handlers;
    {
      std::lock_guard guard(mutex_);
      handlers = handlers_;
    }
    size_t reached = 0;
    for (const Entry& entry : handlers) {
      if (entry.handler(sender, args)) {
        ++reached;
      } else {
        Remove(entry.token);
      }
    }
    return reached;
  }

 private:
  struct Entry {
    uint64_t token;
    Handler handler;
  };

  uint64_t AddHandler(Handler handler) {
    std::lock_guard guard(mutex_);
    handlers_.push_back({++lastToken_, std::move(handler)});
    return lastToken_;
  }

  std::mutex mutex_;
  std::vector<Entry> handlers_;
  uint64_t lastToken_ = 0;
};

}  // namespace ui
