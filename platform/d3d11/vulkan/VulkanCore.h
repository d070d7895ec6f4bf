// The process-wide Vulkan instance and the per-device Vulkan state that every
// object of one D3D11 device shares (it outlives the COM device while any of
// its objects is alive). The core's parts live in files of their own:
// DeviceCoreLifetime.cpp (creation, submissions and waits, removal),
// DeviceMemoryPool.cpp (memory and its reuse) and DeviceUploads.cpp.
#pragma once

#include <vulkan/vulkan.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/d3d11/ComBase.h"
#include "platform/d3d11/Testing.h"

struct ID3D11DeviceChild;

namespace d3d11vk {

class CommandBatch;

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

// A piece of a host-visible buffer, mapped.
struct HostSpan {
  VkBuffer buffer = VK_NULL_HANDLE;
  VkDeviceSize offset = 0;
  uint8_t* data = nullptr;
};

class DeviceCore : public std::enable_shared_from_this<DeviceCore> {
 public:
  // Creates the logical device on the best physical device; null on failure.
  static std::shared_ptr<DeviceCore> Create(HRESULT* result);
  // Cores alive in the process.
  static int LiveCount() { return live_; }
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
  std::atomic<HRESULT> removedReason{S_OK};  // what GetDeviceRemovedReason answers
  std::atomic<IUnknown*> owner{nullptr};     // the COM device while it lives (an ID3D11Device)

  // Every vkQueueSubmit goes through here (thread-safe).
  VkResult Submit(const VkSubmitInfo& info, VkFence fence);
  // The queue itself, past fault injection and holds (thread-safe).
  VkResult SubmitToQueue(const VkSubmitInfo& info, VkFence fence);
  VkResult Wait(VkFence fence);
  // As Wait, but gives up with VK_TIMEOUT once the device is removed, also
  // when that happens during the wait: nobody reads a removed device's results.
  VkResult WaitUnlessRemoved(VkFence fence);
  // Waits for everything submitted to the device's queue.
  void WaitIdle();

  // For results no caller can be told of (the context's void calls): a
  // failure marks the device removed. True on success.
  bool NoteResult(VkResult r, const char* call);
  // For results handed to the caller: the HRESULT the platform gives; a lost
  // device is also marked removed.
  HRESULT Result(VkResult r, const char* call);
  // Marks the device removed for `reason`; the first time writes one debug line.
  void MarkRemoved(VkResult r, const char* call);
  // Marks the device removed at its owner's wish: nothing failed, so nothing
  // is reported, and kept memory goes with the device.
  void Abandon();

  // Memory type with all `required` flags (and `preferred` when possible); UINT32_MAX when none.
  uint32_t FindMemoryType(uint32_t typeBits, VkMemoryPropertyFlags required, VkMemoryPropertyFlags preferred) const;
  // Device memory, reused from released blocks of the same size and type: on a
  // CPU device, fresh pages cost a page fault each on first touch. A block that
  // has to be made fresh first frees at least as many kept bytes, oldest
  // first, so keeping never raises the memory a run needs at its peak.
  VkResult AllocateMemory(VkDeviceSize size, uint32_t type, VkDeviceMemory* memory);
  // A kept block of this size and type, if there is one.
  bool TakeKeptMemory(VkDeviceSize size, uint32_t type, VkDeviceMemory* memory);
  // Blocks smaller than this are made fresh: they are cheap to fault in.
  static constexpr VkDeviceSize kReusedBlock = VkDeviceSize(1) << 20;
  // Keeps the block for reuse (up to the cap, oldest dropped first), or frees it.
  void ReleaseMemory(VkDeviceMemory memory, VkDeviceSize size, uint32_t type);
  // Frees every kept block (Trim, device loss).
  void FreeKeptMemory();
  // Bytes of device memory held by live objects, and kept for reuse.
  VkDeviceSize LiveBytes() const { return liveBytes_; }
  VkDeviceSize KeptBytes();
  VkResult AllocateBuffer(VkDeviceSize size, VkBufferUsageFlags usage, bool hostVisible, BufferAllocation* out);
  void FreeBuffer(BufferAllocation& allocation);
  // A host buffer of kZeroSourceBytes zero bytes, made at the first call, that
  // new textures are zeroed from: on a CPU device a copy moves whole rows,
  // where a clear writes texel by texel. VK_NULL_HANDLE when it cannot be made.
  static constexpr VkDeviceSize kZeroSourceBytes = VkDeviceSize(4) << 20;
  VkBuffer ZeroSource();

  // Every batch of this device, and what each retains, under this mutex: a
  // texture released while a batch still holds it gives its memory back only
  // when that batch is done, and a creation meanwhile may take it over
  // (Texture::Initialize).
  std::mutex retainMutex;
  std::vector<const CommandBatch*> batches;

  // Records work into a batch of its own and waits for it (creation uploads).
  // `record(cmd, staging)` gets host-visible memory of `stagingSize` bytes
  // (null when 0) to fill and copy from. Safe from any thread; the work ends
  // with a full barrier so later batches see its writes. The wait gives up
  // when the device is removed, also during it: `target`, the object the
  // work writes into, then stays alive with the batch until the GPU is done.
  template <class F>
  HRESULT RunUpload(ID3D11DeviceChild* target, VkDeviceSize stagingSize, F&& record) {
    HostSpan staging;
    CommandBatch* batch = nullptr;
    HRESULT hr = BeginUpload(stagingSize, &batch, &staging);
    if (FAILED(hr)) return hr;
    record(UploadCommands(batch), stagingSize ? &staging : nullptr);
    return EndUpload(batch, target);
  }

 private:
  DeviceCore();
  static inline std::atomic<int> live_{0};
  // The cap on kept memory, from the device's heaps (once, at creation).
  void SetUpMemoryPool();
  HRESULT BeginUpload(VkDeviceSize stagingSize, CommandBatch** batch, HostSpan* staging);
  static VkCommandBuffer UploadCommands(CommandBatch* batch);
  HRESULT EndUpload(CommandBatch* batch, ID3D11DeviceChild* target);

  struct KeptBlock {
    uint32_t type;
    VkDeviceSize size;
    VkDeviceMemory memory;
  };
  // Frees kept blocks, oldest first, until `bytes` are freed or none is left.
  void FreeOldest(VkDeviceSize bytes);

  std::mutex memoryMutex_;
  std::mutex zeroSourceMutex_;
  BufferAllocation zeroSource_;
  std::vector<KeptBlock> kept_;  // oldest first
  VkDeviceSize keptBytes_ = 0;
  VkDeviceSize keptCap_ = 0;
  std::atomic<VkDeviceSize> liveBytes_{0};
  std::mutex queueMutex_;
  std::mutex uploadMutex_;
  std::vector<std::unique_ptr<CommandBatch>> freeUploads_;
};

HRESULT FromVk(VkResult r);
const char* NameOf(VkResult r);

// d3d11test::InjectVulkanResult: true when the next call of this kind is to
// fail with `*r` instead of running.
bool TakeInjectedResult(d3d11test::VulkanCall call, VkResult* r);

void RecordValidationMessage(std::string message);

}  // namespace d3d11vk
