// One command of the immediate context, recorded in the order every command
// needs: the batch being recorded, what the command reads and writes, the
// barrier that calls for, the objects the batch keeps alive, the Vulkan
// command itself, and the count that submits a full batch.
//
//   CommandRecord record(batches_, hazards_);
//   if (!record) return;  // no batch could be begun: the device is removed
//   record.Reads(source).Writes(target).Retain(source).Retain(target);
//   vkCmdCopyImage(record.Commit(), ...);
//   // counted when `record` goes out of scope; not counted, and its accesses
//   // dropped, when Commit was never reached
//
// Threads: the immediate context's.
#pragma once

#include <vector>

#include "platform/d3d11/vulkan/CommandBatches.h"
#include "platform/d3d11/vulkan/HazardTracker.h"

namespace d3d11vk {

class CommandRecord {
 public:
  CommandRecord(CommandBatches& batches, HazardTracker& hazards)
      : batches_(batches), hazards_(hazards), batch_(batches.Current()) {}
  ~CommandRecord() {
    if (committed_) {
      batches_.Count();
    } else {
      hazards_.Discard();
    }
  }
  CommandRecord(const CommandRecord&) = delete;
  CommandRecord& operator=(const CommandRecord&) = delete;

  explicit operator bool() const { return batch_ != nullptr; }
  CommandBatch& Batch() const { return *batch_; }

  CommandRecord& Reads(Tracked* resource) {
    hazards_.Reads(resource);
    NoteZero(resource);
    return *this;
  }
  CommandRecord& Writes(Tracked* resource) {
    hazards_.Writes(resource);
    NoteZero(resource);
    return *this;
  }
  template <class T>
  CommandRecord& Retain(T* object) {
    batch_->Retain(object);
    return *this;
  }
  // Host memory in the batch's ring for the command to copy from; an empty
  // span, with the device marked removed, when there is no memory for it.
  HostSpan Upload(VkDeviceSize size, VkDeviceSize alignment) {
    HostSpan span;
    batch_->Core().NoteResult(batch_->ring.Allocate(size, alignment, &span), "vkAllocateMemory");
    return span;
  }
  // Records the barrier the listed accesses need; returns the command buffer
  // to record the command into.
  VkCommandBuffer Commit() {
    // New objects are zeroed first, each with a barrier of its own before
    // this command; nothing used them before.
    for (uint32_t i = 0; i < zeroCount_; ++i) RecordZero(zero_[i]);
    for (Tracked* t : moreZero_) RecordZero(t);
    hazards_.Commit(batch_->cmd);
    committed_ = true;
    return batch_->cmd;
  }

 private:
  void NoteZero(Tracked* resource) {
    if (!resource || !resource->recordZero) return;
    if (zeroCount_ < kMostZeroed) {
      zero_[zeroCount_++] = resource;
    } else {
      moreZero_.push_back(resource);
    }
  }
  void RecordZero(Tracked* t) {
    if (!t->recordZero) return;  // listed twice
    t->recordZero(t, batch_->cmd);
    t->recordZero = nullptr;
  }
  // Enough for a usual command without allocating; the rest, which a command
  // binding many new objects at once has, go to the vector.
  static constexpr uint32_t kMostZeroed = 128;
  Tracked* zero_[kMostZeroed];
  uint32_t zeroCount_ = 0;
  std::vector<Tracked*> moreZero_;
  CommandBatches& batches_;
  HazardTracker& hazards_;
  CommandBatch* batch_;
  bool committed_ = false;
};

}  // namespace d3d11vk
