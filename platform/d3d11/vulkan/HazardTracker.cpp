/*
 * Commit checks the objects listed since the last Commit against the epochs in which they were
 * last read and written. On a conflict it records one full barrier. It then stamps the objects
 * with the current epoch.
 */
#include "platform/d3d11/vulkan/HazardTracker.h"

namespace d3d11vk {

void FullBarrier(VkCommandBuffer cmd, VkPipelineStageFlags2 dstStage, VkAccessFlags2 dstAccess) {
  VkMemoryBarrier2 barrier{VK_STRUCTURE_TYPE_MEMORY_BARRIER_2};
  barrier.srcStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
  barrier.srcAccessMask = VK_ACCESS_2_MEMORY_WRITE_BIT;
  barrier.dstStageMask = dstStage;
  barrier.dstAccessMask = dstAccess;
  VkDependencyInfo dep{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
  dep.memoryBarrierCount = 1;
  dep.pMemoryBarriers = &barrier;
  vkCmdPipelineBarrier2(cmd, &dep);
}

bool HazardTracker::Commit(VkCommandBuffer cmd) {
  bool conflict = false;
  // Example: a draw writes T in epoch 1. A later read of T finds writeEpoch equal to the epoch, so
  // a barrier is recorded and epoch 2 begins.
  for (Tracked* t : reads_) conflict |= t->writeEpoch == epoch_;
  for (Tracked* t : writes_) conflict |= t->writeEpoch == epoch_ || t->readEpoch == epoch_;
  if (conflict) {
    FullBarrier(cmd, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT);
    ++epoch_;
    ++barriers_;
  }
  for (Tracked* t : reads_) t->readEpoch = epoch_;
  for (Tracked* t : writes_) t->writeEpoch = epoch_;
  reads_.clear();
  writes_.clear();
  return conflict;
}

}  // namespace d3d11vk
