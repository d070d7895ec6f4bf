// DeviceCore: device memory and buffers, and the released blocks kept for reuse.
#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/d3d11/vulkan/VulkanCore.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "platform/d3d11/Testing.h"

namespace d3d11vk {
namespace {

constexpr VkDeviceSize kReusedBlock = DeviceCore::kReusedBlock;
// Released memory kept for reuse: a share of the device-local heaps, enough
// for the work textures of one large convolution, and never above this.
constexpr VkDeviceSize kMostKeptBytes = VkDeviceSize(2) << 30;
constexpr VkDeviceSize kLeastKeptBytes = VkDeviceSize(256) << 20;

// A CPU device takes its memory from the C heap. glibc raises its mapping
// threshold each time it frees a mapped block, and blocks of up to 32 MiB
// then come from the heap, whose holes later runs of other sizes do not fill:
// the resident size climbs from run to run. A fixed threshold maps every
// block of a mebibyte or more, and each goes back whole when freed.
void MapLargeBlocks(const VkPhysicalDeviceProperties& properties) {
#ifdef __GLIBC__
  static std::once_flag once;
  if (properties.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU)
    std::call_once(once, [] { mallopt(M_MMAP_THRESHOLD, static_cast<int>(kReusedBlock)); });
#else
  (void)properties;
#endif
}

}  // namespace

void DeviceCore::SetUpMemoryPool() {
  MapLargeBlocks(properties);
  VkDeviceSize deviceLocal = 0;
  for (uint32_t i = 0; i < memory.memoryHeapCount; ++i) {
    if (memory.memoryHeaps[i].flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT) deviceLocal += memory.memoryHeaps[i].size;
  }
  keptCap_ = std::clamp(deviceLocal / 4 * 3, kLeastKeptBytes, kMostKeptBytes);
}

uint32_t DeviceCore::FindMemoryType(uint32_t typeBits, VkMemoryPropertyFlags required,
                                    VkMemoryPropertyFlags preferred) const {
  uint32_t fallback = UINT32_MAX;
  for (uint32_t i = 0; i < memory.memoryTypeCount; ++i) {
    if (!(typeBits & (1u << i))) continue;
    VkMemoryPropertyFlags flags = memory.memoryTypes[i].propertyFlags;
    if ((flags & required) != required) continue;
    if ((flags & preferred) == preferred) return i;
    if (fallback == UINT32_MAX) fallback = i;
  }
  return fallback;
}

VkBuffer DeviceCore::ZeroSource() {
  std::lock_guard lock(zeroSourceMutex_);
  if (!zeroSource_.buffer) {
    if (AllocateBuffer(kZeroSourceBytes, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, true, &zeroSource_) != VK_SUCCESS) {
      FreeBuffer(zeroSource_);
      return VK_NULL_HANDLE;
    }
    // Reused memory holds what it held before.
    std::memset(zeroSource_.mapped, 0, kZeroSourceBytes);
  }
  return zeroSource_.buffer;
}

VkResult DeviceCore::AllocateBuffer(VkDeviceSize size, VkBufferUsageFlags usage, bool hostVisible,
                                    BufferAllocation* out) {
  *out = {};
  VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  info.size = size;
  info.usage = usage;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  VkResult r = vkCreateBuffer(device, &info, nullptr, &out->buffer);
  if (r != VK_SUCCESS) return r;
  VkMemoryRequirements req;
  vkGetBufferMemoryRequirements(device, out->buffer, &req);
  uint32_t type = hostVisible
                      ? FindMemoryType(req.memoryTypeBits,
                                       VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT,
                                       VK_MEMORY_PROPERTY_HOST_CACHED_BIT)
                      : FindMemoryType(req.memoryTypeBits, 0, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
  if (type == UINT32_MAX) {
    FreeBuffer(*out);
    return VK_ERROR_OUT_OF_DEVICE_MEMORY;
  }
  r = AllocateMemory(req.size, type, &out->memory);
  out->memorySize = req.size;
  out->memoryType = type;
  if (r == VK_SUCCESS) r = vkBindBufferMemory(device, out->buffer, out->memory, 0);
  if (r == VK_SUCCESS && hostVisible) {
    void* p = nullptr;
    r = vkMapMemory(device, out->memory, 0, VK_WHOLE_SIZE, 0, &p);
    out->mapped = static_cast<uint8_t*>(p);
  }
  if (r != VK_SUCCESS) {
    FreeBuffer(*out);
    return r;
  }
  out->size = size;
  return VK_SUCCESS;
}

void DeviceCore::FreeBuffer(BufferAllocation& a) {
  if (a.buffer) vkDestroyBuffer(device, a.buffer, nullptr);
  if (a.memory) {
    if (a.mapped) vkUnmapMemory(device, a.memory);
    ReleaseMemory(a.memory, a.memorySize, a.memoryType);
  }
  a = {};
}

bool DeviceCore::TakeKeptMemory(VkDeviceSize size, uint32_t type, VkDeviceMemory* memory) {
  std::lock_guard lock(memoryMutex_);
  auto it =
      std::find_if(kept_.begin(), kept_.end(), [&](const KeptBlock& b) { return b.type == type && b.size == size; });
  if (it == kept_.end()) return false;
  *memory = it->memory;
  keptBytes_ -= size;
  kept_.erase(it);
  liveBytes_ += size;
  return true;
}

VkResult DeviceCore::AllocateMemory(VkDeviceSize size, uint32_t type, VkDeviceMemory* memory) {
  if (size >= kReusedBlock) {
    if (TakeKeptMemory(size, type, memory)) return VK_SUCCESS;
    std::lock_guard lock(memoryMutex_);
    FreeOldest(size);
  }
  VkMemoryAllocateInfo alloc{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
  alloc.allocationSize = size;
  alloc.memoryTypeIndex = type;
  VkResult r;
  if (!TakeInjectedResult(d3d11test::VulkanCall::AllocateMemory, &r))
    r = vkAllocateMemory(device, &alloc, nullptr, memory);
  if (r != VK_SUCCESS) {
    *memory = VK_NULL_HANDLE;
    return r;
  }
  liveBytes_ += size;
  return r;
}

void DeviceCore::ReleaseMemory(VkDeviceMemory memory, VkDeviceSize size, uint32_t type) {
  liveBytes_ -= size;
  if (size >= kReusedBlock && size <= keptCap_ && !removed) {
    std::lock_guard lock(memoryMutex_);
    if (keptBytes_ + size > keptCap_) FreeOldest(keptBytes_ + size - keptCap_);
    kept_.push_back({type, size, memory});
    keptBytes_ += size;
    return;
  }
  vkFreeMemory(device, memory, nullptr);
}

void DeviceCore::FreeOldest(VkDeviceSize bytes) {
  size_t n = 0;
  for (VkDeviceSize freed = 0; n < kept_.size() && freed < bytes; ++n) {
    vkFreeMemory(device, kept_[n].memory, nullptr);
    freed += kept_[n].size;
    keptBytes_ -= kept_[n].size;
  }
  kept_.erase(kept_.begin(), kept_.begin() + std::ptrdiff_t(n));
}

void DeviceCore::FreeKeptMemory() {
  std::lock_guard lock(memoryMutex_);
  FreeOldest(keptBytes_);
}

VkDeviceSize DeviceCore::KeptBytes() {
  std::lock_guard lock(memoryMutex_);
  return keptBytes_;
}

}  // namespace d3d11vk
