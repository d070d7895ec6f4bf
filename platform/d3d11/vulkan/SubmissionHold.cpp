/*
 * Lets a test hold back queue submissions as if the GPU had not reached them yet, and then submit
 * them in order on release. HoldSubmissions turns holding on and records the holding thread.
 * HoldSubmission queues the submissions it accepts. BeforeGpuWait either releases them on the
 * holding thread, or blocks other threads until release or device removal. gHoldMutex guards all
 * of this state, and gHolding is also read without the lock as a fast path, then checked again
 * under it.
 */
#include "platform/d3d11/vulkan/SubmissionHold.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/d3d11/Testing.h"
#include "platform/d3d11/vulkan/VulkanCore.h"

namespace d3d11vk {
namespace {

struct Held {
  DeviceCore* core;
  VkCommandBuffer cmd;
  VkFence fence;
};

std::atomic<bool> gHolding{false};
std::mutex gHoldMutex;
std::condition_variable gReleased;
std::thread::id gHolder;
std::vector<Held> gHeld;
uint64_t gWaitsWhileHeld = 0;
std::function<void()> gOnHeld;
// Counts the threads blocked in BeforeGpuWait, for ThreadsWaitingOnHeldWork.
int gWaiting = 0;

// Under gHoldMutex, so that no submission of the same queue overtakes them.
void Release() {
  for (const Held& h : gHeld) {
    VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO};
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &h.cmd;
    h.core->NoteResult(h.core->SubmitToQueue(submit, h.fence), "vkQueueSubmit");
  }
  gHeld.clear();
  gHolding = false;
  gReleased.notify_all();
}

}  // namespace

bool HoldSubmission(DeviceCore& core, const VkSubmitInfo& info, VkFence fence) {
  if (!gHolding.load(std::memory_order_relaxed)) return false;
  // Only single-buffer submissions without semaphores are held, because Release submits just the
  // command buffer and fence. All other submissions go straight to the queue.
  if (info.commandBufferCount != 1 || info.waitSemaphoreCount != 0 || info.signalSemaphoreCount != 0) return false;
  std::function<void()> onHeld;
  {
    std::lock_guard lock(gHoldMutex);
    if (!gHolding) return false;
    gHeld.push_back({&core, info.pCommandBuffers[0], fence});
    onHeld = gOnHeld;
  }
  // onHeld runs after the lock is dropped, so it can call the hold functions, which take
  // gHoldMutex.
  if (onHeld) onHeld();
  return true;
}

void BeforeGpuWait(const DeviceCore* core) {
  if (!gHolding.load(std::memory_order_relaxed)) return;
  std::unique_lock lock(gHoldMutex);
  if (!gHolding) return;
  if (std::this_thread::get_id() == gHolder) {
    ++gWaitsWhileHeld;
    Release();
    return;
  }
  ++gWaiting;
  // A removal sets a flag and wakes nobody: it is looked at now and then.
  while (!gReleased.wait_for(lock, std::chrono::milliseconds(5), [] { return !gHolding; }))
    if (core && core->removed) break;
  --gWaiting;
}

}  // namespace d3d11vk

namespace d3d11test {

void HoldSubmissions(std::function<void()> onHeld) {
  std::lock_guard lock(d3d11vk::gHoldMutex);
  d3d11vk::gOnHeld = std::move(onHeld);
  d3d11vk::gHolder = std::this_thread::get_id();
  d3d11vk::gWaitsWhileHeld = 0;
  d3d11vk::gHolding = true;
}

int ThreadsWaitingOnHeldWork() {
  std::lock_guard lock(d3d11vk::gHoldMutex);
  return d3d11vk::gWaiting;
}

uint64_t ReleaseSubmissions() {
  std::lock_guard lock(d3d11vk::gHoldMutex);
  const uint64_t waits = d3d11vk::gWaitsWhileHeld;
  if (d3d11vk::gHolding) d3d11vk::Release();
  return waits;
}

}  // namespace d3d11test
