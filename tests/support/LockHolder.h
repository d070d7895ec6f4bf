// Holds a lock on a thread of its own, as a long stage holds the panel lock,
// until the test releases it. Should the code under test wait for the lock
// instead of returning, the hold ends by itself after a fallback time, so the
// test fails instead of hanging; Held() then reports false.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace testsupport {

template <class Lock>
class LockHolder {
 public:
  explicit LockHolder(Lock& lock, std::chrono::seconds fallback = std::chrono::seconds(300)) {
    holder_ = std::thread([this, &lock, fallback] {
      lock.lock();
      std::unique_lock guard(mutex_);
      held_ = true;
      changed_.notify_all();
      changed_.wait_for(guard, fallback, [this] { return released_; });
      held_ = false;
      lock.unlock();
      changed_.notify_all();
    });
    std::unique_lock guard(mutex_);
    changed_.wait(guard, [this] { return held_; });
  }
  ~LockHolder() { Release(); }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  // True while the hold lasts: not released by the test, not ended by the fallback.
  bool Held() {
    std::lock_guard guard(mutex_);
    return held_;
  }

  // Lets go and waits until the lock is free again.
  void Release() {
    {
      std::lock_guard guard(mutex_);
      released_ = true;
      changed_.notify_all();
    }
    if (holder_.joinable()) holder_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  bool released_ = false;
  std::thread holder_;
};

}  // namespace testsupport
