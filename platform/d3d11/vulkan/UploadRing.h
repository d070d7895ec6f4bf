// Host-visible memory that the commands of one batch copy from: the contents
// of uploads and of constant buffers. Chunks are kept when the batch is
// reused (fresh pages are slow to fault in on a CPU device), up to a cap so
// that one huge upload does not pin memory for good.
//
// Not thread-safe: it belongs to one batch, and the batch to one thread at a time.
// Reset only once the GPU has finished the batch's commands.
#pragma once

#include <vector>

#include "platform/d3d11/vulkan/VulkanCore.h"

namespace d3d11vk {

class UploadRing {
 public:
  using Span = HostSpan;

  // `chunk`: the smallest chunk made; `kept`: the most memory Reset keeps.
  UploadRing(DeviceCore& core, VkDeviceSize chunk, VkDeviceSize kept) : core_(core), chunk_(chunk), kept_(kept) {}
  ~UploadRing();
  UploadRing(const UploadRing&) = delete;
  UploadRing& operator=(const UploadRing&) = delete;

  // `size` bytes at an offset that is a multiple of `alignment`; a new chunk when none has room.
  VkResult Allocate(VkDeviceSize size, VkDeviceSize alignment, Span* span);
  // Makes every chunk free again; frees the smallest ones beyond the cap.
  void Reset();

 private:
  struct Chunk {
    BufferAllocation allocation;
    VkDeviceSize used = 0;
  };
  DeviceCore& core_;
  VkDeviceSize chunk_;
  VkDeviceSize kept_;
  std::vector<Chunk> chunks_;
  size_t current_ = 0;  // chunks before it are full
};

}  // namespace d3d11vk
