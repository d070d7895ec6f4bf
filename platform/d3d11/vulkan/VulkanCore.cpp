/*
 * Process-wide Vulkan plumbing. It makes the instance once, on the first GetInstance, adding the
 * validation layer and a debug messenger when LUMIVEX_VALIDATION is 1 and the layer is installed.
 * It keeps a log of validation messages that tests drain, and a one-shot fault injection that
 * TakeInjectedResult consults before a Vulkan call. It also maps VkResult values to HRESULTs and
 * to names. The message log and the injection each have their own mutex.
 */
#include "platform/d3d11/vulkan/VulkanCore.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/d3d11/Testing.h"

namespace d3d11vk {
namespace {

std::mutex gMessageMutex;
std::vector<std::string> gMessages;

// A one-shot failure for one kind of call. `skip` counts the matching calls that are still let
// through first.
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
  // Only warning and error severities are requested, so a message without the error bit is
  // reported as a warning.
  const char* level = (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT) ? "error" : "warning";
  RecordValidationMessage(std::string("Vulkan validation ") + level + ": " +
                          (data && data->pMessage ? data->pMessage : ""));
  // Returning VK_FALSE lets the Vulkan call that raised the message go on.
  return VK_FALSE;
}

bool EnvFlag(const char* name) {
  const char* v = std::getenv(name);
  // Only the exact value "1" turns a flag on.
  return v && std::strcmp(v, "1") == 0;
}

bool HasLayer(const char* name) {
  uint32_t n = 0;
  // Two-call enumeration: the count, then the data. The resize handles a count that shrinks
  // between the calls. Only negative results, which are errors, give up.
  if (vkEnumerateInstanceLayerProperties(&n, nullptr) < 0) return false;
  std::vector<VkLayerProperties> layers(n);
  if (vkEnumerateInstanceLayerProperties(&n, layers.data()) < 0) return false;
  layers.resize(n);
  for (auto& l : layers)
    if (std::strcmp(l.layerName, name) == 0) return true;
  return false;
}

// Never returns null. A failed vkCreateInstance leaves `instance` as VK_NULL_HANDLE, which
// GetInstance checks.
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
  // Chaining the messenger info also reports messages from vkCreateInstance and vkDestroyInstance.
  if (validation) info.pNext = &messenger;  // also covers instance creation itself
  if (vkCreateInstance(&info, nullptr, &result->instance) != VK_SUCCESS) {
    result->instance = VK_NULL_HANDLE;
    return result;
  }
  result->validation = validation;
  if (validation) {
    auto create = reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(
        vkGetInstanceProcAddr(result->instance, "vkCreateDebugUtilsMessengerEXT"));
    // A missing messenger does not fail the instance, and `validation` stays true.
    if (!create || create(result->instance, &messenger, nullptr, &result->messenger) != VK_SUCCESS) {
      result->messenger = VK_NULL_HANDLE;
      std::fprintf(stderr, "LUMIVEX_VALIDATION=1 but the validation messenger could not be created\n");
    }
  }
  return result;
}

}  // namespace

void RecordValidationMessage(std::string message) {
  // Every message goes to stderr as well as into the list that TakeValidationMessages drains.
  std::fprintf(stderr, "%s\n", message.c_str());
  std::lock_guard lock(gMessageMutex);
  gMessages.push_back(std::move(message));
}

const VulkanInstance* GetInstance() {
  // A function-local static is initialised once, safely across threads. A failed creation is not
  // retried, so every later call also returns null.
  static VulkanInstance* instance = CreateInstance();
  return instance->instance ? instance : nullptr;
}

// Any result not listed, including VK_TIMEOUT and VK_NOT_READY, becomes E_FAIL.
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

// Calls of other kinds leave the skip count alone. With skip 2, the third matching call gets the
// injected result, and the injection is then disarmed.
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

}  // namespace d3d11vk

namespace d3d11test {

std::vector<std::string> TakeValidationMessages() {
  std::lock_guard lock(d3d11vk::gMessageMutex);
  // Returns every message recorded so far and empties the list.
  return std::exchange(d3d11vk::gMessages, {});
}

void InjectVulkanResult(VulkanCall call, int32_t vkResult, uint32_t skip) {
  std::lock_guard lock(d3d11vk::gInjectionMutex);
  // Replaces any earlier injection, whether or not it has fired.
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
