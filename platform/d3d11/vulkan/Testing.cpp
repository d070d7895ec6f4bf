// Test hooks that need the device and context objects.
#include "platform/d3d11/Testing.h"

#include <atomic>
#include <mutex>
#include <utility>

#include "platform/d3d11/vulkan/AbandonedWork.h"
#include "platform/d3d11/vulkan/Device.h"

namespace d3d11test {
namespace {

// Lets RunDispatchHook return without taking the mutex when no hook is set.
std::atomic<bool> gDispatchHookArmed{false};
std::mutex gDispatchHookMutex;
uint64_t gDispatchHookLeft = 0;
std::function<void()> gDispatchHook;

}  // namespace

// With a count of n, the call runs once, on the nth RunDispatchHook after this. A count of 0
// clears the hook.
void CallBeforeDispatch(uint64_t count, std::function<void()> call) {
  std::lock_guard lock(gDispatchHookMutex);
  gDispatchHookLeft = count;
  gDispatchHook = count ? std::move(call) : nullptr;
  gDispatchHookArmed = static_cast<bool>(gDispatchHook);
}

void RunDispatchHook() {
  if (!gDispatchHookArmed.load(std::memory_order_relaxed)) return;
  std::function<void()> call;
  {
    std::lock_guard lock(gDispatchHookMutex);
    // A count of 1 reaches 0 on the first call and runs the hook then. Earlier calls only
    // decrement the count.
    if (!gDispatchHook || --gDispatchHookLeft != 0) return;
    call = std::exchange(gDispatchHook, nullptr);
    gDispatchHookArmed = false;
  }
  // The call runs outside the lock, so it may set a new hook.
  call();
}

ContextCounters GetCounters(ID3D11DeviceContext* context) {
  if (!context) return {};
  // `context` must be this layer's ImmediateContext, because static_cast does not check the type.
  return static_cast<d3d11vk::ImmediateContext*>(context)->Counters();
}

uint64_t GetTrimCount(ID3D11Device* device) {
  d3d11vk::Device* d = d3d11vk::AsDevice(device);
  return d ? d->TrimCount() : 0;
}

uint64_t GetCreationNanoseconds(ID3D11Device* device) {
  d3d11vk::Device* d = d3d11vk::AsDevice(device);
  return d ? d->CreationNanoseconds() : 0;
}

MemoryCounters GetMemoryCounters(ID3D11Device* device) {
  d3d11vk::Device* d = d3d11vk::AsDevice(device);
  if (!d) return {};
  return {d->Core()->LiveBytes(), d->Core()->KeptBytes()};
}

std::string AdapterName(ID3D11Device* device) {
  d3d11vk::Device* d = d3d11vk::AsDevice(device);
  return d ? d->Core()->properties.deviceName : std::string();
}

void WaitForAbandonedWork() { d3d11vk::WaitForAbandonedWork(); }

int LiveDeviceCount() { return d3d11vk::DeviceCore::LiveCount(); }

}  // namespace d3d11test
