#include "platform/async/WorkerPool.h"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>

namespace Windows::Foundation {
namespace {

thread_local bool onWorker = false;

class WorkerPool {
 public:
  void Post(std::function<void()> work) {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(work));
    // Each idle worker takes one queued job; start another when they are all spoken for.
    if (idle_ >= jobs_.size() || threads_ >= kMaxThreads) {
      wake_.notify_one();
      return;
    }
    ++threads_;
    std::thread([this] { Work(); }).detach();
  }

 private:
  static constexpr std::size_t kMaxThreads = 256;
  static constexpr auto kIdleLifetime = std::chrono::seconds(30);

  void Work() {
    onWorker = true;
    pthread_setname_np(pthread_self(), "lumivex-pool");
    std::unique_lock lock(mutex_);
    for (;;) {
      ++idle_;
      bool hasJob = wake_.wait_for(lock, kIdleLifetime, [this] { return !jobs_.empty(); });
      --idle_;
      if (!hasJob) {
        --threads_;
        return;
      }
      std::function<void()> job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      try {
        job();
      } catch (...) {
      }
      job = nullptr;  // destroy captures outside the lock
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::size_t idle_ = 0;
  std::size_t threads_ = 0;
};

WorkerPool& Pool() {
  // Never destroyed: workers may still run bodies while the process exits.
  static WorkerPool* pool = new WorkerPool;
  return *pool;
}

}  // namespace

void RunOnWorkerPool(std::function<void()> work) { Pool().Post(std::move(work)); }

bool IsWorkerPoolThread() { return onWorker; }

}  // namespace Windows::Foundation
