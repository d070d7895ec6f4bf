// Command buffers with their pool and fence, the serial they were begun under
// and the objects their commands use, kept alive until the GPU has finished.
// The immediate context records into a chain of batches (CommandBatches);
// creation uploads take one batch each (DeviceCore::RunUpload).
//
// Guarantees: every Vulkan result is checked; a batch that fails to begin or
// to submit is dropped, its objects released and the device marked removed,
// so nothing waits for a fence that never signals.
// Threads: a batch, and the chain, belong to one thread at a time (the
// immediate context's caller, or the thread running one upload).
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/d3d11/vulkan/Objects.h"
#include "platform/d3d11/vulkan/UploadRing.h"

namespace d3d11vk {

class CommandBatch {
 public:
  // `ringKept`: the upload memory kept across reuse of the batch.
  CommandBatch(DeviceCore& core, VkDeviceSize ringKept);
  // The GPU must have finished the batch's commands.
  ~CommandBatch();
  CommandBatch(const CommandBatch&) = delete;
  CommandBatch& operator=(const CommandBatch&) = delete;

  // Makes the pool, the command buffer and the fence.
  VkResult Create(VkCommandPoolCreateFlags poolFlags);
  // Resets the pool and begins recording under `serial`.
  VkResult Begin(uint64_t serial);
  // Ends recording and submits; the fence signals when the GPU is done.
  VkResult Submit();
  VkResult Wait();
  VkResult WaitUnlessRemoved();
  // VK_SUCCESS once the GPU is done, VK_NOT_READY before.
  VkResult Status() const;
  // Once the GPU is done (or the batch was never submitted): lets go of the
  // retained objects and makes the upload memory free again.
  void Reclaim();

  // Keeps `object` alive until Reclaim; once per batch.
  template <class T>
  void Retain(T* object) {
    if (object && object->batchSerial != serial) {
      object->batchSerial = serial;
      std::lock_guard lock(core_.retainMutex);
      object->AddRef();
      retained_.push_back(object);
    }
  }
  // Keeps `object` alive until Reclaim, past the once-per-batch rule of Retain
  // (an upload's target, in a batch of serial 0).
  void Keep(ID3D11DeviceChild* object) {
    if (!object) return;
    object->AddRef();
    std::lock_guard lock(core_.retainMutex);
    retained_.push_back(object);
  }
  // What the batch keeps alive; read under the core's retainMutex.
  const std::vector<ID3D11DeviceChild*>& Retained() const { return retained_; }

  DeviceCore& Core() const { return core_; }

  VkCommandBuffer cmd = VK_NULL_HANDLE;
  uint64_t serial = 0;
  uint32_t commands = 0;
  VkPipeline boundCompute = VK_NULL_HANDLE;  // what the command buffer has bound
  UploadRing ring;

 private:
  DeviceCore& core_;
  VkCommandPool pool_ = VK_NULL_HANDLE;
  VkFence fence_ = VK_NULL_HANDLE;
  std::vector<ID3D11DeviceChild*> retained_;
};

// The immediate context's batches: the one being recorded, those submitted in
// order, and finished ones ready for reuse. A batch is submitted when a result
// is needed or when it holds kCommandsPerBatch commands.
class CommandBatches {
 public:
  static constexpr uint32_t kCommandsPerBatch = 4096;

  explicit CommandBatches(DeviceCore& core) : core_(core) {}
  // Waits for the batches still submitted and releases everything.
  ~CommandBatches();
  CommandBatches(const CommandBatches&) = delete;
  CommandBatches& operator=(const CommandBatches&) = delete;

  // The batch being recorded, begun when there is none; null when none can be
  // begun (the device is then marked removed).
  CommandBatch* Current();
  // The batch being recorded, or null; begins none.
  CommandBatch* Recording() const { return current_.get(); }
  // Counts one recorded command; a full batch is submitted.
  void Count();
  // Submits the batch being recorded (with a barrier that makes its writes
  // visible to the host); with `wait`, then waits for every submitted batch.
  void Submit(bool wait);
  // Whether work of the batch `serial` is recorded or running.
  bool Pending(uint64_t serial) const;
  bool Recording(uint64_t serial) const { return current_ && current_->serial == serial; }
  // Waits for the submitted batches up to `serial`; on a removed device, for
  // none, and a wait under way ends with the removal: nobody will read what
  // they make.
  void WaitFor(uint64_t serial);
  // The submitted batches, which the GPU may not have finished, in order.
  std::deque<std::unique_ptr<CommandBatch>> TakeSubmitted() { return std::exchange(inFlight_, {}); }
  uint64_t Submits() const { return submits_; }

 private:
  void Retire();  // the oldest submitted batch, once done, back to the spares

  DeviceCore& core_;
  std::unique_ptr<CommandBatch> current_;
  std::deque<std::unique_ptr<CommandBatch>> inFlight_;
  std::vector<std::unique_ptr<CommandBatch>> spare_;
  uint64_t nextSerial_ = 1;
  uint64_t submits_ = 0;
};

}  // namespace d3d11vk
