// Ordering of the immediate context's commands: each command lists what it
// reads and writes; a barrier goes before it only when it reads or writes
// something an earlier command wrote, or writes something one read, since the
// last barrier (an epoch). Commands without such a conflict run unordered.
//
// Not thread-safe: it belongs to the immediate context.
#pragma once

#include <vector>

#include "platform/d3d11/vulkan/Objects.h"

namespace d3d11vk {

// The layer's one barrier: every earlier command and its writes, made visible
// to `dstStage` with `dstAccess`.
void FullBarrier(VkCommandBuffer cmd, VkPipelineStageFlags2 dstStage, VkAccessFlags2 dstAccess);

class HazardTracker {
 public:
  HazardTracker() {
    reads_.reserve(64);
    writes_.reserve(16);
  }
  void Reads(Tracked* t) {
    if (t) reads_.push_back(t);
  }
  void Writes(Tracked* t) {
    if (t) writes_.push_back(t);
  }
  // Records the barrier the listed accesses need into `cmd` and starts the
  // next list; true when it recorded one.
  bool Commit(VkCommandBuffer cmd);
  uint64_t Barriers() const { return barriers_; }
  // Drops the listed accesses of a command that is not recorded after all.
  void Discard() {
    reads_.clear();
    writes_.clear();
  }

 private:
  std::vector<Tracked*> reads_, writes_;
  uint64_t epoch_ = 1;
  uint64_t barriers_ = 0;
};

}  // namespace d3d11vk
