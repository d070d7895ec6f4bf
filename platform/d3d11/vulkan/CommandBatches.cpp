/*
 * Records, submits and recycles command batches. Each batch adds itself to the core's list of
 * batches when built and removes itself when destroyed, both under retainMutex. Reclaim releases
 * the objects the batch kept and resets its upload ring. A batch in the chain moves from current
 * to in-flight on Submit. It moves to the spares once its fence reports done (Retire). Current
 * takes it back from the spares and begins it under the next serial.
 */
#include "platform/d3d11/vulkan/CommandBatches.h"

#include "platform/d3d11/vulkan/HazardTracker.h"

namespace d3d11vk {
namespace {

// Once this many batches are submitted, Current waits for the oldest one, which bounds the command
// buffers and the upload memory in flight.
constexpr size_t kMaxBatchesInFlight = 8;
constexpr VkDeviceSize kRingChunk = 1 << 20;
// Each batch of the context keeps 96 << 20 bytes (96 MiB) of upload memory across reuse, and the
// ring grows in chunks of 1 MiB.
constexpr VkDeviceSize kContextRingKept = VkDeviceSize(96) << 20;

}  // namespace

// ---- one batch ------------------------------------------------------------------

CommandBatch::CommandBatch(DeviceCore& core, VkDeviceSize ringKept) : ring(core, kRingChunk, ringKept), core_(core) {
  std::lock_guard lock(core_.retainMutex);
  core_.batches.push_back(this);
}

CommandBatch::~CommandBatch() {
  // The objects the batch kept are released before it leaves the core's list, while the batch is
  // still registered.
  Reclaim();
  {
    std::lock_guard lock(core_.retainMutex);
    std::erase(core_.batches, this);
  }
  if (fence_) vkDestroyFence(core_.device, fence_, nullptr);
  if (pool_) vkDestroyCommandPool(core_.device, pool_, nullptr);  // frees the command buffer
}

VkResult CommandBatch::Create(VkCommandPoolCreateFlags poolFlags) {
  VkCommandPoolCreateInfo pool{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
  pool.flags = poolFlags;
  pool.queueFamilyIndex = core_.queueFamily;
  VkResult r = vkCreateCommandPool(core_.device, &pool, nullptr, &pool_);
  // The handles go back to null on each failure, so the destructor destroys only what was actually
  // made.
  if (r != VK_SUCCESS) {
    pool_ = VK_NULL_HANDLE;
    return r;
  }
  VkCommandBufferAllocateInfo alloc{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
  alloc.commandPool = pool_;
  alloc.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  alloc.commandBufferCount = 1;
  r = vkAllocateCommandBuffers(core_.device, &alloc, &cmd);
  if (r != VK_SUCCESS) {
    cmd = VK_NULL_HANDLE;
    return r;
  }
  VkFenceCreateInfo fence{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
  r = vkCreateFence(core_.device, &fence, nullptr, &fence_);
  if (r != VK_SUCCESS) fence_ = VK_NULL_HANDLE;
  return r;
}

VkResult CommandBatch::Begin(uint64_t newSerial) {
  // Resetting the whole pool returns the one command buffer to its initial state, ready to record
  // again.
  VkResult r = vkResetCommandPool(core_.device, pool_, 0);
  if (r != VK_SUCCESS) return r;
  VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  r = vkBeginCommandBuffer(cmd, &begin);
  if (r != VK_SUCCESS) return r;
  // The serial and counters change only after the begin succeeds. boundCompute is cleared because
  // a fresh command buffer has no pipeline bound.
  serial = newSerial;
  commands = 0;
  boundCompute = VK_NULL_HANDLE;
  return VK_SUCCESS;
}

VkResult CommandBatch::Submit() {
  VkResult r = vkEndCommandBuffer(cmd);
  // The fence is reset just before the submit, so Status and Wait report this submission and not
  // the previous use of the batch.
  if (r == VK_SUCCESS) r = vkResetFences(core_.device, 1, &fence_);
  if (r != VK_SUCCESS) return r;
  VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO};
  submit.commandBufferCount = 1;
  submit.pCommandBuffers = &cmd;
  return core_.Submit(submit, fence_);
}

VkResult CommandBatch::Wait() { return core_.Wait(fence_); }

VkResult CommandBatch::WaitUnlessRemoved() { return core_.WaitUnlessRemoved(fence_); }

VkResult CommandBatch::Status() const { return vkGetFenceStatus(core_.device, fence_); }

void CommandBatch::Reclaim() {
  // Taken from the list under the mutex, where a creation may be looking
  // for memory to take over, and released outside it.
  std::vector<ID3D11DeviceChild*> released;
  {
    std::lock_guard lock(core_.retainMutex);
    released.swap(retained_);
  }
  for (ID3D11DeviceChild* o : released) o->Release();
  ring.Reset();
}

// ---- the context's chain ------------------------------------------------------------

CommandBatches::~CommandBatches() {
  // The destructor of CommandBatch needs the GPU to have finished, so every in-flight batch is
  // waited for before the deque is cleared.
  for (const auto& batch : inFlight_) batch->Wait();
  current_.reset();  // never submitted: nothing runs
  inFlight_.clear();
  spare_.clear();
}

void CommandBatches::Retire() {
  spare_.push_back(std::move(inFlight_.front()));
  inFlight_.pop_front();
  // Retire moves the batch to the spares first, then releases what the batch kept.
  spare_.back()->Reclaim();
}

CommandBatch* CommandBatches::Current() {
  if (current_) return current_.get();
  // On a removed device no batch is begun, and callers get null and skip their command.
  if (core_.removed) return nullptr;
  // Recycle finished batches in submission order.
  while (!inFlight_.empty()) {
    VkResult r = inFlight_.front()->Status();
    // The loop stops at the first batch still running. Any other result, success or an error, goes
    // to NoteResult and the batch is retired.
    if (r == VK_NOT_READY) break;
    core_.NoteResult(r, "vkGetFenceStatus");
    Retire();
  }
  // With 8 batches submitted, the wait retires at least the oldest, so at most 8 are in flight
  // once the new one is submitted.
  if (inFlight_.size() >= kMaxBatchesInFlight) WaitFor(inFlight_.front()->serial);
  if (core_.removed) return nullptr;  // during the wait
  std::unique_ptr<CommandBatch> batch;
  if (!spare_.empty()) {
    batch = std::move(spare_.back());
    spare_.pop_back();
  } else {
    batch = std::make_unique<CommandBatch>(core_, kContextRingKept);
    // A new batch whose Create fails is destroyed here, and its destructor destroys whichever
    // handles were made.
    if (!core_.NoteResult(batch->Create(0), "vkCreateCommandPool")) return nullptr;
  }
  // The serial is used up even when Begin fails. The batch goes back to the spares, so its pool
  // and fence are reused later.
  if (!core_.NoteResult(batch->Begin(nextSerial_++), "vkBeginCommandBuffer")) {
    spare_.push_back(std::move(batch));
    return nullptr;
  }
  current_ = std::move(batch);
  return current_.get();
}

void CommandBatches::Count() {
  // Example: the 4096th counted command submits the batch without waiting, and the next command
  // begins a fresh one.
  if (++current_->commands >= kCommandsPerBatch) Submit(false);
}

void CommandBatches::Submit(bool wait) {
  if (current_) {
    // The barrier goes in before the buffer is ended, so host reads made after the fence signals
    // see the GPU's writes.
    FullBarrier(current_->cmd, VK_PIPELINE_STAGE_2_HOST_BIT, VK_ACCESS_2_HOST_READ_BIT);
    // On a removed device nothing reaches the queue. The lost-device result sends the batch down
    // the failure branch.
    VkResult r = core_.removed ? VK_ERROR_DEVICE_LOST : current_->Submit();
    // Every attempt is counted, including failed ones, and Counters reports this count as submits.
    ++submits_;
    if (core_.NoteResult(r, "vkQueueSubmit")) {
      inFlight_.push_back(std::move(current_));
    } else {
      // Nothing will signal the fence: drop the batch.
      current_->Reclaim();
      spare_.push_back(std::move(current_));
    }
  }
  // The newest serial is the one waited for, and WaitFor walks from the oldest batch, so this
  // waits for every submitted batch.
  if (wait && !inFlight_.empty()) WaitFor(inFlight_.back()->serial);
}

bool CommandBatches::Pending(uint64_t serial) const {
  // Older serials have all finished and been retired. Example: with 5, 6 and 7 in flight and
  // nothing recording, serial 4 is not pending and serial 6 is.
  return Recording(serial) || (!inFlight_.empty() && serial >= inFlight_.front()->serial);
}

void CommandBatches::WaitFor(uint64_t serial) {
  while (!inFlight_.empty() && inFlight_.front()->serial <= serial) {
    // Removed meanwhile: the batch is left to the context's teardown. A lost
    // device ends the wait too, and its batch is done either way.
    if (inFlight_.front()->WaitUnlessRemoved() == VK_TIMEOUT) return;
    // Only a completed wait retires the batch, so the front of the deque is always the oldest
    // batch not yet known to be done.
    Retire();
  }
}

}  // namespace d3d11vk
