/*
 * Bump allocator over a list of host-visible chunks. Allocate serves a request from the current
 * chunk, moving on to later chunks and adding a new chunk of max(chunk_, size) bytes when none
 * fits. Reset rewinds every chunk and frees chunks beyond the kept_ cap.
 */
#include "platform/d3d11/vulkan/UploadRing.h"

#include <algorithm>

namespace d3d11vk {

UploadRing::~UploadRing() {
  for (Chunk& c : chunks_) core_.FreeBuffer(c.allocation);
}

VkResult UploadRing::Allocate(VkDeviceSize size, VkDeviceSize alignment, Span* span) {
  *span = {};
  // A chunk that cannot fit a request is passed over until Reset, even if later requests are
  // smaller.
  for (;; ++current_) {
    if (current_ == chunks_.size()) {
      Chunk chunk;
      VkResult r = core_.AllocateBuffer(std::max(chunk_, size),
                                        VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_SRC_BIT, true,
                                        &chunk.allocation);
      if (r != VK_SUCCESS) return r;
      chunks_.push_back(chunk);
    }
    Chunk& c = chunks_[current_];
    // The offset is rounded up to `alignment`, which must be nonzero: with used 100 and alignment
    // 64 it becomes 128.
    VkDeviceSize offset = (c.used + alignment - 1) / alignment * alignment;
    if (offset + size <= c.allocation.size) {
      c.used = offset + size;
      *span = {c.allocation.buffer, offset, c.allocation.mapped + offset};
      return VK_SUCCESS;
    }
  }
}

void UploadRing::Reset() {
  // The largest chunks are the ones worth keeping: they serve the small requests too.
  std::stable_sort(chunks_.begin(), chunks_.end(),
                   [](const Chunk& a, const Chunk& b) { return a.allocation.size > b.allocation.size; });
  VkDeviceSize kept = 0;
  size_t keep = 0;
  // The largest chunks are kept first, while their total stays within kept_.
  while (keep < chunks_.size() && kept + chunks_[keep].allocation.size <= kept_)
    kept += chunks_[keep++].allocation.size;
  // If any chunk exists, at least one is kept, even when it alone is larger than kept_.
  keep = std::max<size_t>(keep, std::min<size_t>(chunks_.size(), 1));
  while (chunks_.size() > keep) {
    core_.FreeBuffer(chunks_.back().allocation);
    chunks_.pop_back();
  }
  for (Chunk& c : chunks_) c.used = 0;
  current_ = 0;
}

}  // namespace d3d11vk
