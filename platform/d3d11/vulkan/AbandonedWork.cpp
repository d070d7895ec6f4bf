/*
 * Moves the waiting for an abandoned device's last batches onto one background thread, which
 * starts at the first hand-over. Add queues the work and raises a pending count under one mutex.
 * The thread takes one item at a time and waits for its batches without holding the lock. It then
 * drops the batches, the pipelines and the core, in that order, lowers the count and wakes
 * WaitAll. The count therefore covers work that is still queued as well as work being let go of.
 */
#include "platform/d3d11/vulkan/AbandonedWork.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/d3d11/vulkan/CommandBatches.h"
#include "platform/d3d11/vulkan/GraphicsPipelines.h"

namespace d3d11vk {
namespace {

class Reaper {
 public:
  ~Reaper() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    arrived_.notify_all();
    // Run returns only once the queue is empty, so joining here lets every queued hand-over finish
    // first.
    if (thread_.joinable()) thread_.join();
  }

  void Add(AbandonedBatches work) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
    ++pending_;
    // The thread is started lazily by the first hand-over, and every later one reuses it.
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
    arrived_.notify_all();
  }

  bool Pending() {
    std::lock_guard lock(mutex_);
    return pending_ != 0;
  }

  void WaitAll() {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [this] { return pending_ == 0; });
  }

 private:
  void Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      arrived_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping, and everything handed over is done
      AbandonedBatches work = std::move(queue_.front());
      queue_.pop_front();
      // The lock is dropped while waiting on the GPU, so Add and Pending on other threads are not
      // blocked by a long batch.
      lock.unlock();
      for (const auto& batch : work.batches) batch->Wait();  // a lost device ends them too
      work.batches.clear();
      work.pipelines.reset();
      work.core.reset();
      lock.lock();
      --pending_;
      done_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable arrived_;
  std::condition_variable done_;
  std::deque<AbandonedBatches> queue_;
  size_t pending_ = 0;
  bool stopping_ = false;
  std::thread thread_;
};

Reaper& TheReaper() {
  static Reaper reaper;
  return reaper;
}

}  // namespace

void HandOverAbandoned(AbandonedBatches work) { TheReaper().Add(std::move(work)); }

bool AbandonedWorkPending() { return TheReaper().Pending(); }

void WaitForAbandonedWork() { TheReaper().WaitAll(); }

}  // namespace d3d11vk
