#include "platform/concurrency/CriticalSection.h"

namespace concurrency {

void critical_section::lock() {
  // Only the owning thread can have stored its own id, so this read is exact
  // for the calling thread.
  if (owner_.load(std::memory_order_relaxed) == std::this_thread::get_id()) throw improper_lock();
  mutex_.lock();
  owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
}

bool critical_section::try_lock() {
  if (owner_.load(std::memory_order_relaxed) == std::this_thread::get_id()) return false;
  if (!mutex_.try_lock()) return false;
  owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  return true;
}

void critical_section::unlock() {
  owner_.store(std::thread::id{}, std::memory_order_relaxed);
  mutex_.unlock();
}

}  // namespace concurrency
