// A non-reentrant lock. Taking it again on the thread that holds it raises
// improper_lock instead of deadlocking, so a path that locks twice fails loudly.
#pragma once

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace concurrency {

class improper_lock : public std::logic_error {
 public:
  improper_lock() : std::logic_error("critical_section locked twice by the same thread") {}
};

class critical_section {
 public:
  critical_section() = default;
  critical_section(const critical_section&) = delete;
  critical_section& operator=(const critical_section&) = delete;

  void lock();
  bool try_lock();
  void unlock();

  // Holds the lock for its lifetime.
  class scoped_lock {
   public:
    explicit scoped_lock(critical_section& section) : section_(section) { section_.lock(); }
    ~scoped_lock() { section_.unlock(); }
    scoped_lock(const scoped_lock&) = delete;
    scoped_lock& operator=(const scoped_lock&) = delete;

   private:
    critical_section& section_;
  };

 private:
  std::mutex mutex_;
  std::atomic<std::thread::id> owner_{};
};

}  // namespace concurrency
