// The process-wide Vulkan instance and the per-device Vulkan state that every
// object of one D3D11 device shares (it outlives the COM device while any of
// its objects is alive).
#pragma once

#include <vulkan/vulkan.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/d3d11/ComBase.h"

namespace d3d11vk {

// Lazily created on first use and kept for the life of the process.
struct VulkanInstance {
  VkInstance instance = VK_NULL_HANDLE;
  bool validation = false;
  VkDebugUtilsMessengerEXT messenger = VK_NULL_HANDLE;
};
// Null when Vulkan is unavailable.
const VulkanInstance* GetInstance();

// A host-visible or device-local allocation bound to one buffer.
struct BufferAllocation {
  VkBuffer buffer = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  uint8_t* mapped = nullptr;  // persistent mapping of host-visible buffers
  VkDeviceSize size = 0;
  VkDeviceSize memorySize = 0;
  uint32_t memoryType = 0;
};

class DeviceCore {
 public:
  // Creates the logical device on the best physical device; null on failure.
  static std::shared_ptr<DeviceCore> Create(HRESULT* result);
  ~DeviceCore();
  DeviceCore(const DeviceCore&) = delete;
  DeviceCore& operator=(const DeviceCore&) = delete;

  VkDevice device = VK_NULL_HANDLE;
  VkPhysicalDevice physical = VK_NULL_HANDLE;
  VkQueue queue = VK_NULL_HANDLE;
  uint32_t queueFamily = 0;
  VkPhysicalDeviceProperties properties{};
  VkPhysicalDeviceMemoryProperties memory{};
  VkPhysicalDeviceFeatures features{};  // enabled core features
  uint32_t maxPushDescriptors = 0;
  PFN_vkCmdPushDescriptorSetKHR cmdPushDescriptorSet = nullptr;
  VkSampler defaultSampler = VK_NULL_HANDLE;  // D3D's default state for unbound sampler slots
  std::atomic<bool> removed{false};
  std::atomic<IUnknown*> owner{nullptr};  // the COM device while it lives (an ID3D11Device)

  // Every vkQueueSubmit goes through here.
  VkResult Submit(const VkSubmitInfo& info, VkFence fence);
  // Waits for a fence; a lost device marks the device removed.
  VkResult Wait(VkFence fence);
  void NoteResult(VkResult r) {
    if (r == VK_ERROR_DEVICE_LOST) removed = true;
  }

  // Memory type with all `required` flags (and `preferred` when possible); UINT32_MAX when none.
  uint32_t FindMemoryType(uint32_t typeBits, VkMemoryPropertyFlags required, VkMemoryPropertyFlags preferred) const;
  // Device memory, reused from freed blocks of the same size and type: on a CPU
  // device, fresh pages cost a page fault each on first touch.
  VkResult AllocateMemory(VkDeviceSize size, uint32_t type, VkDeviceMemory* memory);
  void ReleaseMemory(VkDeviceMemory memory, VkDeviceSize size, uint32_t type);
  VkResult AllocateBuffer(VkDeviceSize size, VkBufferUsageFlags usage, bool hostVisible, BufferAllocation* out);
  void FreeBuffer(BufferAllocation& allocation);

  // Records work into a one-off command buffer and waits for it (creation uploads).
  // `record(cmd, staging)` gets a host-visible buffer of at least `stagingSize`
  // bytes (null when 0) to fill and copy from. Safe from any thread; the work
  // ends with a full barrier so later batches see its writes.
  template <class F>
  HRESULT RunUpload(VkDeviceSize stagingSize, F&& record) {
    VkCommandBuffer cmd = VK_NULL_HANDLE;
    UploadSlot* slot = BeginUpload(stagingSize, &cmd);
    if (!slot) return E_OUTOFMEMORY;
    record(cmd, stagingSize ? &slot->staging : nullptr);
    return EndUpload(slot);
  }

 private:
  DeviceCore() = default;
  struct UploadSlot {
    VkCommandPool pool = VK_NULL_HANDLE;
    VkCommandBuffer cmd = VK_NULL_HANDLE;
    VkFence fence = VK_NULL_HANDLE;
    BufferAllocation staging;  // kept between uploads up to a cap: fresh pages are slow to fault in
  };
  UploadSlot* BeginUpload(VkDeviceSize stagingSize, VkCommandBuffer* cmd);
  HRESULT EndUpload(UploadSlot* slot);

  std::mutex memoryMutex_;
  std::multimap<std::pair<uint32_t, VkDeviceSize>, VkDeviceMemory> freeMemory_;
  VkDeviceSize freeBytes_ = 0;
  std::mutex queueMutex_;
  std::mutex uploadMutex_;
  std::vector<UploadSlot*> freeUploads_;  // owned by allUploads_
  std::vector<std::unique_ptr<UploadSlot>> allUploads_;
};

HRESULT FromVk(VkResult r);

void RecordValidationMessage(std::string message);

}  // namespace d3d11vk
