#include "platform/d3d11/vulkan/VulkanCore.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/d3d11/Testing.h"

namespace d3d11vk {
namespace {

constexpr VkDeviceSize kKeptStaging = VkDeviceSize(64) << 20;   // one 2048 x 2048 float texture
constexpr VkDeviceSize kReusedBlock = VkDeviceSize(1) << 20;    // smaller blocks are cheap to fault in
constexpr VkDeviceSize kReusedBytes = VkDeviceSize(768) << 20;  // freed memory kept for reuse at most

std::mutex gMessageMutex;
std::vector<std::string> gMessages;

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
  vkEnumerateInstanceLayerProperties(&n, nullptr);
  std::vector<VkLayerProperties> layers(n);
  vkEnumerateInstanceLayerProperties(&n, layers.data());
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
    if (create) create(result->instance, &messenger, nullptr, &result->messenger);
  }
  return result;
}

bool HasExtension(VkPhysicalDevice pd, const char* name) {
  uint32_t n = 0;
  vkEnumerateDeviceExtensionProperties(pd, nullptr, &n, nullptr);
  std::vector<VkExtensionProperties> list(n);
  vkEnumerateDeviceExtensionProperties(pd, nullptr, &n, list.data());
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

std::shared_ptr<DeviceCore> DeviceCore::Create(HRESULT* result) {
  *result = E_FAIL;
  const VulkanInstance* inst = GetInstance();
  if (!inst) return nullptr;
  uint32_t count = 0;
  vkEnumeratePhysicalDevices(inst->instance, &count, nullptr);
  std::vector<VkPhysicalDevice> devices(count);
  vkEnumeratePhysicalDevices(inst->instance, &count, devices.data());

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
  vkGetPhysicalDeviceMemoryProperties(best, &core->memory);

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
  vkCreateSampler(core->device, &sampler, nullptr, &core->defaultSampler);
  *result = S_OK;
  return core;
}

DeviceCore::~DeviceCore() {
  if (!device) return;
  vkDeviceWaitIdle(device);
  for (auto& slot : allUploads_) {
    FreeBuffer(slot->staging);
    vkDestroyFence(device, slot->fence, nullptr);
    vkDestroyCommandPool(device, slot->pool, nullptr);
  }
  for (auto& [key, memory] : freeMemory_) vkFreeMemory(device, memory, nullptr);
  vkDestroySampler(device, defaultSampler, nullptr);
  vkDestroyDevice(device, nullptr);
}

VkResult DeviceCore::Submit(const VkSubmitInfo& info, VkFence fence) {
  VkResult r;
  {
    std::lock_guard lock(queueMutex_);
    r = vkQueueSubmit(queue, 1, &info, fence);
  }
  NoteResult(r);
  return r;
}

VkResult DeviceCore::Wait(VkFence fence) {
  VkResult r = vkWaitForFences(device, 1, &fence, VK_TRUE, UINT64_MAX);
  NoteResult(r);
  return r;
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

VkResult DeviceCore::AllocateMemory(VkDeviceSize size, uint32_t type, VkDeviceMemory* memory) {
  if (size >= kReusedBlock) {
    std::lock_guard lock(memoryMutex_);
    auto it = freeMemory_.find({type, size});
    if (it != freeMemory_.end()) {
      *memory = it->second;
      freeBytes_ -= size;
      freeMemory_.erase(it);
      return VK_SUCCESS;
    }
  }
  VkMemoryAllocateInfo alloc{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
  alloc.allocationSize = size;
  alloc.memoryTypeIndex = type;
  VkResult r = vkAllocateMemory(device, &alloc, nullptr, memory);
  if (r != VK_SUCCESS) *memory = VK_NULL_HANDLE;
  return r;
}

void DeviceCore::ReleaseMemory(VkDeviceMemory memory, VkDeviceSize size, uint32_t type) {
  if (size >= kReusedBlock) {
    std::lock_guard lock(memoryMutex_);
    if (freeBytes_ + size <= kReusedBytes) {
      freeMemory_.emplace(std::make_pair(type, size), memory);
      freeBytes_ += size;
      return;
    }
  }
  vkFreeMemory(device, memory, nullptr);
}

DeviceCore::UploadSlot* DeviceCore::BeginUpload(VkDeviceSize stagingSize, VkCommandBuffer* cmd) {
  UploadSlot* slot = nullptr;
  {
    std::lock_guard lock(uploadMutex_);
    if (!freeUploads_.empty()) {
      slot = freeUploads_.back();
      freeUploads_.pop_back();
    }
  }
  if (!slot) {
    auto fresh = std::make_unique<UploadSlot>();
    VkCommandPoolCreateInfo pool{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
    pool.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
    pool.queueFamilyIndex = queueFamily;
    if (vkCreateCommandPool(device, &pool, nullptr, &fresh->pool) != VK_SUCCESS) return nullptr;
    VkCommandBufferAllocateInfo alloc{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
    alloc.commandPool = fresh->pool;
    alloc.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    alloc.commandBufferCount = 1;
    VkFenceCreateInfo fence{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
    if (vkAllocateCommandBuffers(device, &alloc, &fresh->cmd) != VK_SUCCESS ||
        vkCreateFence(device, &fence, nullptr, &fresh->fence) != VK_SUCCESS) {
      vkDestroyCommandPool(device, fresh->pool, nullptr);
      return nullptr;
    }
    slot = fresh.get();
    std::lock_guard lock(uploadMutex_);
    allUploads_.push_back(std::move(fresh));
  }
  if (stagingSize > slot->staging.size) {
    FreeBuffer(slot->staging);
    if (AllocateBuffer(stagingSize, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, true, &slot->staging) != VK_SUCCESS) {
      std::lock_guard lock(uploadMutex_);
      freeUploads_.push_back(slot);
      return nullptr;
    }
  }
  vkResetCommandPool(device, slot->pool, 0);
  VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  vkBeginCommandBuffer(slot->cmd, &begin);
  *cmd = slot->cmd;
  return slot;
}

HRESULT DeviceCore::EndUpload(UploadSlot* slot) {
  VkMemoryBarrier2 barrier{VK_STRUCTURE_TYPE_MEMORY_BARRIER_2};
  barrier.srcStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
  barrier.srcAccessMask = VK_ACCESS_2_MEMORY_WRITE_BIT;
  barrier.dstStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
  barrier.dstAccessMask = VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT;
  VkDependencyInfo dep{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
  dep.memoryBarrierCount = 1;
  dep.pMemoryBarriers = &barrier;
  vkCmdPipelineBarrier2(slot->cmd, &dep);
  vkEndCommandBuffer(slot->cmd);
  VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO};
  submit.commandBufferCount = 1;
  submit.pCommandBuffers = &slot->cmd;
  vkResetFences(device, 1, &slot->fence);
  VkResult r = Submit(submit, slot->fence);
  if (r == VK_SUCCESS) r = Wait(slot->fence);
  if (slot->staging.size > kKeptStaging) FreeBuffer(slot->staging);
  std::lock_guard lock(uploadMutex_);
  freeUploads_.push_back(slot);
  return FromVk(r);
}

}  // namespace d3d11vk

namespace d3d11test {

std::vector<std::string> TakeValidationMessages() {
  std::lock_guard lock(d3d11vk::gMessageMutex);
  return std::exchange(d3d11vk::gMessages, {});
}

bool ValidationEnabled() {
  const d3d11vk::VulkanInstance* inst = d3d11vk::GetInstance();
  return inst && inst->validation;
}

}  // namespace d3d11test
