#include "platform/d3d11/vulkan/VulkanCore.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "platform/d3d11/Testing.h"
#include "platform/d3d11/vulkan/CommandBatches.h"
#include "platform/d3d11/vulkan/HazardTracker.h"
#include "platform/d3d11/vulkan/LayerMessages.h"
#include "platform/d3d11/vulkan/SubmissionHold.h"

namespace d3d11vk {
namespace {

constexpr VkDeviceSize kKeptStaging = VkDeviceSize(64) << 20;  // one 2048 x 2048 float texture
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

std::mutex gMessageMutex;
std::vector<std::string> gMessages;

struct Injection {
  bool armed = false;
  d3d11test::VulkanCall call{};
  VkResult result = VK_SUCCESS;
  uint32_t skip = 0;
};
std::mutex gInjectionMutex;
Injection gInjection;

VKAPI_ATTR VkBool32 VKAPI_CALL OnDebugMessage(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                              VkDebugUtilsMessageTypeFlagsEXT,
                                              const VkDebugUtilsMessengerCallbackDataEXT* data, void*) {
  const char* level = (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT) ? "error" : "warning";
  RecordValidationMessage(std::string("Vulkan validation ") + level + ": " +
                          (data && data->pMessage ? data->pMessage : ""));
  return VK_FALSE;
}

bool EnvFlag(const char* name) {
  const char* v = std::getenv(name);
  return v && std::strcmp(v, "1") == 0;
}

bool HasLayer(const char* name) {
  uint32_t n = 0;
  if (vkEnumerateInstanceLayerProperties(&n, nullptr) < 0) return false;
  std::vector<VkLayerProperties> layers(n);
  if (vkEnumerateInstanceLayerProperties(&n, layers.data()) < 0) return false;
  layers.resize(n);
  for (auto& l : layers)
    if (std::strcmp(l.layerName, name) == 0) return true;
  return false;
}

VulkanInstance* CreateInstance() {
  auto* result = new VulkanInstance;
  VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
  app.pApplicationName = "Lumivex";
  app.pEngineName = "Lumivex D3D11 on Vulkan";
  app.apiVersion = VK_API_VERSION_1_3;

  std::vector<const char*> layers, extensions;
  bool validation = EnvFlag("LUMIVEX_VALIDATION") && HasLayer("VK_LAYER_KHRONOS_validation");
  if (EnvFlag("LUMIVEX_VALIDATION") && !validation) {
    std::fprintf(stderr, "LUMIVEX_VALIDATION=1 but VK_LAYER_KHRONOS_validation is not installed\n");
  }
  if (validation) {
    layers.push_back("VK_LAYER_KHRONOS_validation");
    extensions.push_back(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
  }
  VkDebugUtilsMessengerCreateInfoEXT messenger{VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT};
  messenger.messageSeverity =
      VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
  messenger.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT;
  messenger.pfnUserCallback = OnDebugMessage;

  VkInstanceCreateInfo info{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
  info.pApplicationInfo = &app;
  info.enabledLayerCount = static_cast<uint32_t>(layers.size());
  info.ppEnabledLayerNames = layers.data();
  info.enabledExtensionCount = static_cast<uint32_t>(extensions.size());
  info.ppEnabledExtensionNames = extensions.data();
  if (validation) info.pNext = &messenger;  // also covers instance creation itself
  if (vkCreateInstance(&info, nullptr, &result->instance) != VK_SUCCESS) {
    result->instance = VK_NULL_HANDLE;
    return result;
  }
  result->validation = validation;
  if (validation) {
    auto create = reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(
        vkGetInstanceProcAddr(result->instance, "vkCreateDebugUtilsMessengerEXT"));
    if (!create || create(result->instance, &messenger, nullptr, &result->messenger) != VK_SUCCESS) {
      result->messenger = VK_NULL_HANDLE;
      std::fprintf(stderr, "LUMIVEX_VALIDATION=1 but the validation messenger could not be created\n");
    }
  }
  return result;
}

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

void RecordValidationMessage(std::string message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::lock_guard lock(gMessageMutex);
  gMessages.push_back(std::move(message));
}

const VulkanInstance* GetInstance() {
  static VulkanInstance* instance = CreateInstance();
  return instance->instance ? instance : nullptr;
}

HRESULT FromVk(VkResult r) {
  switch (r) {
    case VK_SUCCESS:
      return S_OK;
    case VK_ERROR_OUT_OF_HOST_MEMORY:
    case VK_ERROR_OUT_OF_DEVICE_MEMORY:
      return E_OUTOFMEMORY;
    case VK_ERROR_DEVICE_LOST:
      return DXGI_ERROR_DEVICE_REMOVED;
    case VK_ERROR_FORMAT_NOT_SUPPORTED:
      return E_INVALIDARG;
    default:
      return E_FAIL;
  }
}

const char* NameOf(VkResult r) {
  switch (r) {
    case VK_SUCCESS:
      return "VK_SUCCESS";
    case VK_NOT_READY:
      return "VK_NOT_READY";
    case VK_TIMEOUT:
      return "VK_TIMEOUT";
    case VK_ERROR_OUT_OF_HOST_MEMORY:
      return "VK_ERROR_OUT_OF_HOST_MEMORY";
    case VK_ERROR_OUT_OF_DEVICE_MEMORY:
      return "VK_ERROR_OUT_OF_DEVICE_MEMORY";
    case VK_ERROR_INITIALIZATION_FAILED:
      return "VK_ERROR_INITIALIZATION_FAILED";
    case VK_ERROR_DEVICE_LOST:
      return "VK_ERROR_DEVICE_LOST";
    case VK_ERROR_FORMAT_NOT_SUPPORTED:
      return "VK_ERROR_FORMAT_NOT_SUPPORTED";
    default:
      return "a Vulkan error";
  }
}

bool TakeInjectedResult(d3d11test::VulkanCall call, VkResult* r) {
  std::lock_guard lock(gInjectionMutex);
  if (!gInjection.armed || gInjection.call != call) return false;
  if (gInjection.skip > 0) {
    --gInjection.skip;
    return false;
  }
  gInjection.armed = false;
  *r = gInjection.result;
  return true;
}

bool DeviceCore::NoteResult(VkResult r, const char* call) {
  if (r == VK_SUCCESS || r == VK_NOT_READY) return r == VK_SUCCESS;
  MarkRemoved(r, call);
  return false;
}

HRESULT DeviceCore::Result(VkResult r, const char* call) {
  if (r == VK_ERROR_DEVICE_LOST) MarkRemoved(r, call);
  return FromVk(r);
}

void DeviceCore::MarkRemoved(VkResult r, const char* call) {
  // Out of memory removes the device with that reason; anything else is a lost device.
  HRESULT reason = FromVk(r) == E_OUTOFMEMORY ? E_OUTOFMEMORY : DXGI_ERROR_DEVICE_REMOVED;
  HRESULT none = S_OK;
  if (removedReason.compare_exchange_strong(none, reason)) ReportRemoved(call, NameOf(r));
  removed = true;
  FreeKeptMemory();
}

void DeviceCore::Abandon() {
  HRESULT none = S_OK;
  removedReason.compare_exchange_strong(none, DXGI_ERROR_DEVICE_REMOVED);
  removed = true;
}

std::shared_ptr<DeviceCore> DeviceCore::Create(HRESULT* result) {
  *result = E_FAIL;
  const VulkanInstance* inst = GetInstance();
  if (!inst) return nullptr;
  uint32_t count = 0;
  VkResult listed = vkEnumeratePhysicalDevices(inst->instance, &count, nullptr);
  std::vector<VkPhysicalDevice> devices(count);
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
  MapLargeBlocks(core->properties);
  vkGetPhysicalDeviceMemoryProperties(best, &core->memory);
  VkDeviceSize deviceLocal = 0;
  for (uint32_t i = 0; i < core->memory.memoryHeapCount; ++i) {
    if (core->memory.memoryHeaps[i].flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT)
      deviceLocal += core->memory.memoryHeaps[i].size;
  }
  core->keptCap_ = std::clamp(deviceLocal / 4 * 3, kLeastKeptBytes, kMostKeptBytes);

  uint32_t families = 0;
  vkGetPhysicalDeviceQueueFamilyProperties(best, &families, nullptr);
  std::vector<VkQueueFamilyProperties> fam(families);
  vkGetPhysicalDeviceQueueFamilyProperties(best, &families, fam.data());
  core->queueFamily = UINT32_MAX;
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
    core->device = VK_NULL_HANDLE;
    *result = FromVk(r);
    return nullptr;
  }
  vkGetDeviceQueue(core->device, core->queueFamily, 0, &core->queue);
  core->cmdPushDescriptorSet =
      reinterpret_cast<PFN_vkCmdPushDescriptorSetKHR>(vkGetDeviceProcAddr(core->device, "vkCmdPushDescriptorSetKHR"));

  VkPhysicalDevicePushDescriptorPropertiesKHR push{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PUSH_DESCRIPTOR_PROPERTIES_KHR};
  VkPhysicalDeviceProperties2 p2{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2};
  p2.pNext = &push;
  vkGetPhysicalDeviceProperties2(best, &p2);
  core->maxPushDescriptors = push.maxPushDescriptors;

  // D3D11's default sampler: linear filtering, clamped addressing.
  VkSamplerCreateInfo sampler{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
  sampler.magFilter = sampler.minFilter = VK_FILTER_LINEAR;
  sampler.mipmapMode = VK_SAMPLER_MIPMAP_MODE_LINEAR;
  sampler.addressModeU = sampler.addressModeV = sampler.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  sampler.maxLod = VK_LOD_CLAMP_NONE;
  r = vkCreateSampler(core->device, &sampler, nullptr, &core->defaultSampler);
  if (r != VK_SUCCESS) {
    core->defaultSampler = VK_NULL_HANDLE;
    *result = FromVk(r);
    return nullptr;
  }
  *result = S_OK;
  return core;
}

DeviceCore::DeviceCore() { ++live_; }

DeviceCore::~DeviceCore() {
  --live_;
  if (!device) return;
  WaitIdle();
  freeUploads_.clear();  // their upload memory returns to the free blocks first
  FreeBuffer(zeroSource_);
  FreeKeptMemory();
  vkDestroySampler(device, defaultSampler, nullptr);
  vkDestroyDevice(device, nullptr);
}

VkResult DeviceCore::Submit(const VkSubmitInfo& info, VkFence fence) {
  VkResult r;
  if (TakeInjectedResult(d3d11test::VulkanCall::QueueSubmit, &r)) return r;
  if (HoldSubmission(*this, info, fence)) return VK_SUCCESS;
  return SubmitToQueue(info, fence);
}

VkResult DeviceCore::SubmitToQueue(const VkSubmitInfo& info, VkFence fence) {
  std::lock_guard lock(queueMutex_);
  return vkQueueSubmit(queue, 1, &info, fence);
}

VkResult DeviceCore::Wait(VkFence fence) {
  BeforeGpuWait();
  return vkWaitForFences(device, 1, &fence, VK_TRUE, UINT64_MAX);
}

VkResult DeviceCore::WaitUnlessRemoved(VkFence fence) {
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
  NoteResult(vkDeviceWaitIdle(device), "vkDeviceWaitIdle");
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

HRESULT DeviceCore::BeginUpload(VkDeviceSize stagingSize, CommandBatch** out, HostSpan* staging) {
  // Behind the work a removed device leaves on its queue, an upload would wait for all of it.
  if (removed) return DXGI_ERROR_DEVICE_REMOVED;
  std::unique_ptr<CommandBatch> batch;
  {
    std::lock_guard lock(uploadMutex_);
    if (!freeUploads_.empty()) {
      batch = std::move(freeUploads_.back());
      freeUploads_.pop_back();
    }
  }
  if (!batch) {
    batch = std::make_unique<CommandBatch>(*this, kKeptStaging);
    HRESULT hr = Result(batch->Create(VK_COMMAND_POOL_CREATE_TRANSIENT_BIT), "vkCreateCommandPool");
    if (FAILED(hr)) return hr;
  }
  VkResult r = stagingSize ? batch->ring.Allocate(stagingSize, 16, staging) : VK_SUCCESS;
  if (r == VK_SUCCESS) r = batch->Begin(0);
  if (r != VK_SUCCESS) {
    batch->Reclaim();
    std::lock_guard lock(uploadMutex_);
    freeUploads_.push_back(std::move(batch));
    return Result(r, "vkBeginCommandBuffer");
  }
  *out = batch.release();
  return S_OK;
}

VkCommandBuffer DeviceCore::UploadCommands(CommandBatch* batch) { return batch->cmd; }

HRESULT DeviceCore::EndUpload(CommandBatch* raw) {
  std::unique_ptr<CommandBatch> batch(raw);
  FullBarrier(batch->cmd, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT,
              VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT);
  VkResult r = batch->Submit();
  if (r == VK_SUCCESS) r = batch->Wait();
  batch->Reclaim();
  std::lock_guard lock(uploadMutex_);
  freeUploads_.push_back(std::move(batch));
  return Result(r, "vkQueueSubmit");
}

}  // namespace d3d11vk

namespace d3d11test {

std::vector<std::string> TakeValidationMessages() {
  std::lock_guard lock(d3d11vk::gMessageMutex);
  return std::exchange(d3d11vk::gMessages, {});
}

void InjectVulkanResult(VulkanCall call, int32_t vkResult, uint32_t skip) {
  std::lock_guard lock(d3d11vk::gInjectionMutex);
  d3d11vk::gInjection = {true, call, static_cast<VkResult>(vkResult), skip};
}

void ClearVulkanInjection() {
  std::lock_guard lock(d3d11vk::gInjectionMutex);
  d3d11vk::gInjection = {};
}

bool ValidationEnabled() {
  const d3d11vk::VulkanInstance* inst = d3d11vk::GetInstance();
  return inst && inst->validation;
}

}  // namespace d3d11test
