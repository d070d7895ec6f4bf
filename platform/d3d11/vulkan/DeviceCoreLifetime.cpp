// DeviceCore: making the device, its submissions and waits, and its removal
// (a failure, or an abandon at its owner's wish).
#include <cstring>
#include <mutex>

#include "platform/d3d11/vulkan/CommandBatches.h"
#include "platform/d3d11/vulkan/LayerMessages.h"
#include "platform/d3d11/vulkan/SubmissionHold.h"
#include "platform/d3d11/vulkan/VulkanCore.h"

namespace d3d11vk {
namespace {

// Uses the two-call enumeration: the first call gets the count and the second fills the list. The
// list is trimmed to the count the second call reports, since that count can be smaller. A failing
// call counts as the extension being absent.
bool HasExtension(VkPhysicalDevice pd, const char* name) {
  uint32_t n = 0;
  if (vkEnumerateDeviceExtensionProperties(pd, nullptr, &n, nullptr) < 0) return false;
  std::vector<VkExtensionProperties> list(n);
  if (vkEnumerateDeviceExtensionProperties(pd, nullptr, &n, list.data()) < 0) return false;
  list.resize(n);
  for (auto& e : list)
    if (std::strcmp(e.extensionName, name) == 0) return true;
  return false;
}

// A higher rank is preferred: a discrete GPU (4) beats an integrated one (3), which beats any
// other type (2). A CPU device (1) is picked only when no other device qualifies.
int DeviceRank(VkPhysicalDeviceType type) {
  switch (type) {
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU:
      return 4;
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU:
      return 3;
    case VK_PHYSICAL_DEVICE_TYPE_CPU:
      return 1;
    default:
      return 2;
  }
}

}  // namespace

// Returns true only for VK_SUCCESS. VK_NOT_READY returns false without harm. Every other code,
// VK_TIMEOUT included, marks the device removed.
bool DeviceCore::NoteResult(VkResult r, const char* call) {
  if (r == VK_SUCCESS || r == VK_NOT_READY) return r == VK_SUCCESS;
  MarkRemoved(r, call);
  return false;
}

// Only a lost device marks removal here. Other failures are just translated to an HRESULT for the
// caller.
HRESULT DeviceCore::Result(VkResult r, const char* call) {
  if (r == VK_ERROR_DEVICE_LOST) MarkRemoved(r, call);
  return FromVk(r);
}

void DeviceCore::MarkRemoved(VkResult r, const char* call) {
  // Out of memory removes the device with that reason; anything else is a lost device.
  HRESULT reason = FromVk(r) == E_OUTOFMEMORY ? E_OUTOFMEMORY : DXGI_ERROR_DEVICE_REMOVED;
  HRESULT none = S_OK;
  // The compare-exchange succeeds only while no reason is recorded, so the first removal alone
  // sets the reason and is reported. Later calls, or one after Abandon, keep that first reason.
  if (removedReason.compare_exchange_strong(none, reason)) ReportRemoved(call, NameOf(r));
  removed = true;
  // Once removed is set, ReleaseMemory frees blocks outright instead of keeping them, so the pool
  // emptied here stays empty.
  FreeKeptMemory();
}

// Records the same reason as a lost device unless one is already set, but reports nothing and
// leaves kept memory alone. WaitUnlessRemoved polls removed, so waits in progress end within one
// slice.
void DeviceCore::Abandon() {
  HRESULT none = S_OK;
  removedReason.compare_exchange_strong(none, DXGI_ERROR_DEVICE_REMOVED);
  removed = true;
}

// *result stays E_FAIL when there is no instance, no qualifying device, no graphics-and-compute
// queue family or a missing required feature; only Vulkan call failures carry their own code.
std::shared_ptr<DeviceCore> DeviceCore::Create(HRESULT* result) {
  *result = E_FAIL;
  const VulkanInstance* inst = GetInstance();
  if (!inst) return nullptr;
  uint32_t count = 0;
  VkResult listed = vkEnumeratePhysicalDevices(inst->instance, &count, nullptr);
  std::vector<VkPhysicalDevice> devices(count);
  // The second call runs only if the first succeeded. The count it returns may be smaller, hence
  // the resize below.
  if (listed >= 0) listed = vkEnumeratePhysicalDevices(inst->instance, &count, devices.data());
  if (listed < 0) {
    *result = FromVk(listed);
    return nullptr;
  }
  devices.resize(count);

  VkPhysicalDevice best = VK_NULL_HANDLE;
  int bestRank = -1;
  for (VkPhysicalDevice pd : devices) {
    VkPhysicalDeviceProperties p;
    vkGetPhysicalDeviceProperties(pd, &p);
    // Each device must offer Vulkan 1.3, push descriptors and robustness2. Because the rank
    // comparison is strict, ties keep the first enumerated device.
    if (p.apiVersion < VK_API_VERSION_1_3) continue;
    if (!HasExtension(pd, VK_KHR_PUSH_DESCRIPTOR_EXTENSION_NAME) ||
        !HasExtension(pd, VK_EXT_ROBUSTNESS_2_EXTENSION_NAME))
      continue;
    int rank = DeviceRank(p.deviceType);
    if (rank > bestRank) {
      bestRank = rank;
      best = pd;
    }
  }
  if (!best) return nullptr;

  std::shared_ptr<DeviceCore> core(new DeviceCore);
  core->physical = best;
  vkGetPhysicalDeviceProperties(best, &core->properties);
  vkGetPhysicalDeviceMemoryProperties(best, &core->memory);
  // Must follow the two property queries: the pool setup reads the device type and the memory
  // heaps.
  core->SetUpMemoryPool();

  uint32_t families = 0;
  vkGetPhysicalDeviceQueueFamilyProperties(best, &families, nullptr);
  std::vector<VkQueueFamilyProperties> fam(families);
  vkGetPhysicalDeviceQueueFamilyProperties(best, &families, fam.data());
  core->queueFamily = UINT32_MAX;
  // Takes the first family that has both graphics and compute; the device uses a single queue from
  // it.
  for (uint32_t i = 0; i < families; ++i) {
    if ((fam[i].queueFlags & (VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT)) ==
        (VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT)) {
      core->queueFamily = i;
      break;
    }
  }
  if (core->queueFamily == UINT32_MAX) return nullptr;

  // What the device offers.
  VkPhysicalDeviceRobustness2FeaturesEXT robust2{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ROBUSTNESS_2_FEATURES_EXT};
  VkPhysicalDeviceVulkan13Features f13{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES};
  f13.pNext = &robust2;
  VkPhysicalDeviceFeatures2 f2{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
  f2.pNext = &f13;
  vkGetPhysicalDeviceFeatures2(best, &f2);
  // These four features are required; a device lacking any of them yields null with E_FAIL.
  if (!robust2.nullDescriptor || !robust2.robustImageAccess2 || !f13.dynamicRendering || !f13.synchronization2)
    return nullptr;

  // What we enable.
  VkPhysicalDeviceRobustness2FeaturesEXT wantRobust2{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ROBUSTNESS_2_FEATURES_EXT};
  wantRobust2.robustImageAccess2 = VK_TRUE;
  wantRobust2.nullDescriptor = VK_TRUE;
  VkPhysicalDeviceVulkan13Features want13{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES};
  want13.pNext = &wantRobust2;
  want13.dynamicRendering = VK_TRUE;
  want13.synchronization2 = VK_TRUE;
  // Optional features are copied from what the device reports, so the create call never asks for
  // one it lacks.
  want13.robustImageAccess = f13.robustImageAccess;
  want13.maintenance4 = f13.maintenance4;  // glslang's Vulkan 1.3 output declares LocalSizeId
  VkPhysicalDeviceFeatures2 want{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
  want.pNext = &want13;
  const VkPhysicalDeviceFeatures& have = f2.features;
  VkPhysicalDeviceFeatures& on = want.features;
  on.geometryShader = have.geometryShader;
  on.shaderStorageImageExtendedFormats = have.shaderStorageImageExtendedFormats;
  on.shaderStorageImageWriteWithoutFormat = have.shaderStorageImageWriteWithoutFormat;
  on.depthClamp = have.depthClamp;
  on.fillModeNonSolid = have.fillModeNonSolid;
  on.textureCompressionBC = have.textureCompressionBC;
  on.samplerAnisotropy = have.samplerAnisotropy;
  on.depthBiasClamp = have.depthBiasClamp;
  // core->features records exactly what was enabled, so later code can test it instead of the
  // device's full support.
  core->features = on;

  float priority = 1.0f;
  VkDeviceQueueCreateInfo queue{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
  queue.queueFamilyIndex = core->queueFamily;
  queue.queueCount = 1;
  queue.pQueuePriorities = &priority;
  const char* extensions[] = {VK_KHR_PUSH_DESCRIPTOR_EXTENSION_NAME, VK_EXT_ROBUSTNESS_2_EXTENSION_NAME};
  VkDeviceCreateInfo info{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
  info.pNext = &want;
  info.queueCreateInfoCount = 1;
  info.pQueueCreateInfos = &queue;
  info.enabledExtensionCount = 2;
  info.ppEnabledExtensionNames = extensions;
  VkResult r = vkCreateDevice(best, &info, nullptr, &core->device);
  if (r != VK_SUCCESS) {
    // Resetting the handle makes the destructor return early, since there is no device to wait on
    // or destroy.
    core->device = VK_NULL_HANDLE;
    *result = FromVk(r);
    return nullptr;
  }
  vkGetDeviceQueue(core->device, core->queueFamily, 0, &core->queue);
  // The extension command is fetched through the device, because it is not a core 1.3 entry point.
  core->cmdPushDescriptorSet =
      reinterpret_cast<PFN_vkCmdPushDescriptorSetKHR>(vkGetDeviceProcAddr(core->device, "vkCmdPushDescriptorSetKHR"));

  VkPhysicalDevicePushDescriptorPropertiesKHR push{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PUSH_DESCRIPTOR_PROPERTIES_KHR};
  VkPhysicalDeviceProperties2 p2{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2};
  p2.pNext = &push;
  vkGetPhysicalDeviceProperties2(best, &p2);
  // Read once here so push-descriptor users can check the per-set limit without querying again.
  core->maxPushDescriptors = push.maxPushDescriptors;

  // D3D11's default sampler: linear filtering, clamped addressing.
  VkSamplerCreateInfo sampler{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
  sampler.magFilter = sampler.minFilter = VK_FILTER_LINEAR;
  sampler.mipmapMode = VK_SAMPLER_MIPMAP_MODE_LINEAR;
  sampler.addressModeU = sampler.addressModeV = sampler.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  // VK_LOD_CLAMP_NONE removes the upper LOD clamp, so every mip level can be sampled.
  sampler.maxLod = VK_LOD_CLAMP_NONE;
  r = vkCreateSampler(core->device, &sampler, nullptr, &core->defaultSampler);
  if (r != VK_SUCCESS) {
    // With the device already made, the destructor on this early return still waits and destroys
    // the device. A null sampler handle makes its vkDestroySampler call do nothing.
    core->defaultSampler = VK_NULL_HANDLE;
    *result = FromVk(r);
    return nullptr;
  }
  *result = S_OK;
  return core;
}

// live_ counts cores constructed and not yet destroyed, including those whose creation failed.
DeviceCore::DeviceCore() { ++live_; }

DeviceCore::~DeviceCore() {
  --live_;
  if (!device) return;
  // The GPU must be idle before any memory it may use is freed. Buffers go back to the kept pool
  // first, then the pool is emptied, and the device is destroyed last.
  WaitIdle();
  freeUploads_.clear();  // their upload memory returns to the free blocks first
  FreeBuffer(zeroSource_);
  FreeKeptMemory();
  vkDestroySampler(device, defaultSampler, nullptr);
  vkDestroyDevice(device, nullptr);
}

VkResult DeviceCore::Submit(const VkSubmitInfo& info, VkFence fence) {
  VkResult r;
  // An injected test result short-circuits the submit. A held submission reports success without
  // reaching the queue yet.
  if (TakeInjectedResult(d3d11test::VulkanCall::QueueSubmit, &r)) return r;
  if (HoldSubmission(*this, info, fence)) return VK_SUCCESS;
  return SubmitToQueue(info, fence);
}

VkResult DeviceCore::SubmitToQueue(const VkSubmitInfo& info, VkFence fence) {
  // vkQueueSubmit needs the queue externally synchronised, and callers may submit from several
  // threads.
  std::lock_guard lock(queueMutex_);
  return vkQueueSubmit(queue, 1, &info, fence);
}

// Waits without a time limit and never checks for removal; WaitUnlessRemoved is the variant that
// can give up.
VkResult DeviceCore::Wait(VkFence fence) {
  BeforeGpuWait();
  return vkWaitForFences(device, 1, &fence, VK_TRUE, UINT64_MAX);
}

VkResult DeviceCore::WaitUnlessRemoved(VkFence fence) {
  // A 20,000,000 ns (20 ms) slice bounds how long an abandon goes unnoticed. The returned
  // VK_TIMEOUT means removed, which EndUpload treats as abandoned work.
  constexpr uint64_t kSliceNanoseconds = 20'000'000;
  if (removed) return VK_TIMEOUT;
  BeforeGpuWait(this);
  for (;;) {
    if (removed) return VK_TIMEOUT;
    VkResult r = vkWaitForFences(device, 1, &fence, VK_TRUE, kSliceNanoseconds);
    if (r != VK_TIMEOUT) return r;
  }
}

void DeviceCore::WaitIdle() {
  BeforeGpuWait();
  // Submissions are serialised by the queue mutex; so must the queue's wait be.
  std::lock_guard lock(queueMutex_);
  // A failed idle wait goes through NoteResult and so marks the device removed.
  NoteResult(vkDeviceWaitIdle(device), "vkDeviceWaitIdle");
}

}  // namespace d3d11vk
