// Hooks for tests and benchmarks: counters of the immediate context, fault
// injection and the validation layer's messages. Not used by the program.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/d3d11/Dxgi.h"

namespace d3d11test {

struct ContextCounters {
  uint64_t dispatches = 0;
  uint64_t draws = 0;
  uint64_t submits = 0;
  uint64_t barriers = 0;
  uint64_t recordedPasses = 0;             // dispatches and draws recorded into a batch, not ignored
  UINT lastDispatchGroups[3] = {0, 0, 0};  // of the most recent Dispatch, also when it was empty
};
ContextCounters GetCounters(ID3D11DeviceContext* context);

// Runs `call` once, on the thread that records it, just before the `count`-th
// Dispatch from now (1: the next) on any context; an empty call disarms it.
void CallBeforeDispatch(uint64_t count, std::function<void()> call);

// The next Present/Present1 or ResizeBuffers on any swap chain returns `code`
// instead of doing its work (DXGI_ERROR_DEVICE_REMOVED or _RESET in tests).
void InjectSwapChainFailure(HRESULT code);

// The next Vulkan call of this kind, on any device, after `skip` others of
// its kind, returns `vkResult` (a VkResult such as VK_ERROR_OUT_OF_DEVICE_MEMORY
// or VK_ERROR_DEVICE_LOST) instead of running. One injection at a time.
enum class VulkanCall { CreateImage, AllocateMemory, QueueSubmit };
void InjectVulkanResult(VulkanCall call, int32_t vkResult, uint32_t skip = 0);
// Drops an injection that has not been taken.
void ClearVulkanInjection();

// Number of Trim calls made on the device (suspension).
uint64_t GetTrimCount(ID3D11Device* device);

// Wall time spent in the device's CreateTexture2D and CreateBuffer calls, in
// nanoseconds summed over every thread.
uint64_t GetCreationNanoseconds(ID3D11Device* device);

// Device memory of the device's live objects, and released memory the device
// keeps for reuse.
struct MemoryCounters {
  uint64_t liveBytes = 0;
  uint64_t keptBytes = 0;
};
MemoryCounters GetMemoryCounters(ID3D11Device* device);

// Messages from the Vulkan validation layer, enabled by the environment
// variable LUMIVEX_VALIDATION=1. Taking them empties the list.
std::vector<std::string> TakeValidationMessages();
bool ValidationEnabled();

// The layer's debug-output lines (calls it refused or ignored, a device marked
// removed), in order. Taking them empties the list.
std::vector<std::string> TakeLayerMessages();

// Submissions of every device are held back, as if the GPU had not got to
// them yet, until ReleaseSubmissions, which makes them in order and returns
// how many times the holding thread waited for the GPU meanwhile: such a wait
// would last until the work ended, so it is counted and releases the hold.
// Waits on other threads last until the release. `onHeld` runs on the
// submitting thread after each submission it holds back.
void HoldSubmissions(std::function<void()> onHeld = {});
uint64_t ReleaseSubmissions();
// Threads other than the holding one that are waiting for held work.
int ThreadsWaitingOnHeldWork();
// Waits until the work of abandoned devices has ended and been let go of.
void WaitForAbandonedWork();
// Logical devices alive: each lives until its last object has gone.
int LiveDeviceCount();

// Name of the Vulkan physical device under the D3D11 device.
std::string AdapterName(ID3D11Device* device);

}  // namespace d3d11test
