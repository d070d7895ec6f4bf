/*
 * Implements a DXGI adapter, a factory and a composition swap chain with no operating-system
 * surface. The factory checks the description and builds a SwapChain, which makes a renderable
 * back texture and a CPU-readable staging front texture. Present copies back to front on the
 * immediate context, waits for it, then hands the mapped front pixels to a sink and paces by the
 * sync interval. A one-shot failure code, set by the test hook, is taken by the next Present1 or
 * ResizeBuffers.
 */
#include "platform/d3d11/vulkan/DxgiObjects.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "platform/d3d11/vulkan/Device.h"

namespace d3d11vk {
namespace {

// Guards the two values below, which the test hook writes and TakeInjectedFailure reads from any
// thread.
std::mutex gInjectMutex;
bool gInjected = false;
HRESULT gInjectedCode = S_OK;

// One refresh at 60 Hz is about 16,667 microseconds, the unit that a sync interval counts in.
constexpr auto kVerticalBlank = std::chrono::microseconds(16667);

}  // namespace

bool TakeInjectedFailure(HRESULT* code) {
  std::lock_guard lock(gInjectMutex);
  // One-shot: clearing the flag means only the first present or resize after an injection sees the
  // code.
  if (!gInjected) return false;
  gInjected = false;
  *code = gInjectedCode;
  return true;
}

// ---- adapter and factory -------------------------------------------------------

HRESULT Adapter::GetParent(REFIID riid, void** parent) {
  // A new Factory is made on each call; QueryInterface gives the caller its reference.
  if (!parent) return E_POINTER;
  ComPtr<Factory> factory;
  factory.Attach(new Factory);
  return factory->QueryInterface(riid, parent);
}

HRESULT Adapter::GetDesc(DXGI_ADAPTER_DESC* desc) {
  if (!desc) return E_INVALIDARG;
  *desc = {};
  // The name is cut to one less than the field's size, so the zeroing above leaves a terminator.
  size_t n = std::min(std::strlen(core_->properties.deviceName), sizeof(desc->Description) - 1);
  std::memcpy(desc->Description, core_->properties.deviceName, n);
  desc->VendorId = core_->properties.vendorID;
  desc->DeviceId = core_->properties.deviceID;
  // Sums every device-local heap. For example, an 8 GiB local heap plus a 16 GiB host heap reports
  // 8 GiB.
  for (uint32_t i = 0; i < core_->memory.memoryHeapCount; ++i) {
    if (core_->memory.memoryHeaps[i].flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT)
      desc->DedicatedVideoMemory += core_->memory.memoryHeaps[i].size;
  }
  desc->MaxTexture2DSide = core_->properties.limits.maxImageDimension2D;
  VkPhysicalDeviceMaintenance3Properties maintenance{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MAINTENANCE_3_PROPERTIES};
  VkPhysicalDeviceProperties2 properties{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2, &maintenance};
  vkGetPhysicalDeviceProperties2(core_->physical, &properties);
  desc->MaxAllocationBytes = maintenance.maxMemoryAllocationSize;
  // A CPU device's memory is the host's: its heap reports a fixed figure, while
  // its resources take what the machine has. Other devices place every
  // resource in their dedicated memory.
  if (core_->properties.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU) {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageBytes = ::sysconf(_SC_PAGESIZE);
    // Host bytes are pages times page size, or 0 if either sysconf call fails.
    const uint64_t host = pages > 0 && pageBytes > 0 ? uint64_t(pages) * uint64_t(pageBytes) : 0;
    // Clamped at zero. For example, 16 GiB of host memory and a 2 GiB heap report 14 GiB shared.
    desc->SharedSystemMemory = host > desc->DedicatedVideoMemory ? host - desc->DedicatedVideoMemory : 0;
  }
  return S_OK;
}

HRESULT Factory::CreateSwapChainForComposition(IUnknown* device, const DXGI_SWAP_CHAIN_DESC1* desc, IDXGIOutput*,
                                               IDXGISwapChain1** swapChain) {
  // Cleared first so every failure path leaves the out pointer null.
  if (swapChain) *swapChain = nullptr;
  if (!device || !desc || !swapChain) return E_INVALIDARG;
  Device* d = AsDevice(device);
  if (!d) return DXGI_ERROR_INVALID_CALL;
  // Composition swap chains use the flip model, an explicit size and one sample.
  if (desc->Width == 0 || desc->Height == 0 || desc->Format != DXGI_FORMAT_B8G8R8A8_UNORM || desc->Stereo ||
      desc->SampleDesc.Count != 1 || desc->BufferCount < 2 || desc->BufferCount > 16 ||
      (desc->SwapEffect != DXGI_SWAP_EFFECT_FLIP_SEQUENTIAL && desc->SwapEffect != DXGI_SWAP_EFFECT_FLIP_DISCARD))
    return DXGI_ERROR_INVALID_CALL;
  // Checked after validation, so a bad description is reported as an invalid call even on a
  // removed device.
  if (d->Core()->removed) return DXGI_ERROR_DEVICE_REMOVED;
  ComPtr<SwapChain> chain;
  chain.Attach(new SwapChain(d, *desc));
  HRESULT hr = chain->CreateBuffers(desc->Width, desc->Height);
  // On failure the ComPtr releases the half-built chain.
  if (FAILED(hr)) return hr;
  *swapChain = chain.Detach();
  return S_OK;
}

// ---- swap chain ----------------------------------------------------------------

SwapChain::SwapChain(Device* device, const DXGI_SWAP_CHAIN_DESC1& desc)
    : deviceRef_(device), device_(device), desc_(desc) {}

// Both textures are made before the members are replaced, so a failure leaves the old buffers and
// size in place.
HRESULT SwapChain::CreateBuffers(UINT width, UINT height) {
  const auto& core = device_->Core();
  if (width > core->properties.limits.maxImageDimension2D || height > core->properties.limits.maxImageDimension2D)
    return E_INVALIDARG;
  D3D11_TEXTURE2D_DESC t{};
  t.Width = width;
  t.Height = height;
  t.MipLevels = 1;
  t.ArraySize = 1;
  t.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
  t.SampleDesc = {1, 0};
  t.Usage = D3D11_USAGE_DEFAULT;
  t.BindFlags = D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE;
  ComPtr<Texture> back, front;
  HRESULT hr = Texture::Create(core, &t, nullptr, &back);
  t.Usage = D3D11_USAGE_STAGING;
  t.BindFlags = 0;
  t.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  if (SUCCEEDED(hr)) hr = Texture::Create(core, &t, nullptr, &front);
  if (FAILED(hr)) return hr;
  back_ = back;
  front_ = front;
  desc_.Width = width;
  desc_.Height = height;
  return S_OK;
}

HRESULT SwapChain::GetParent(REFIID riid, void** parent) {
  if (!parent) return E_POINTER;
  ComPtr<Factory> factory;
  factory.Attach(new Factory);
  return factory->QueryInterface(riid, parent);
}

HRESULT SwapChain::GetDevice(REFIID riid, void** device) {
  if (!device) return E_POINTER;
  // deviceRef_ is the counted reference to the device that device_ points at without one.
  return deviceRef_->QueryInterface(riid, device);
}

HRESULT SwapChain::Present(UINT syncInterval, UINT flags) { return Present1(syncInterval, flags, nullptr); }

HRESULT SwapChain::Present1(UINT syncInterval, UINT flags, const DXGI_PRESENT_PARAMETERS*) {
  HRESULT injected;
  if (TakeInjectedFailure(&injected)) return injected;
  // The checks run in order: injected failure, sync interval from 0 to 4, removal, then
  // DXGI_PRESENT_TEST, which returns before any copy.
  if (syncInterval > 4) return DXGI_ERROR_INVALID_CALL;
  if (device_->Core()->removed) return DXGI_ERROR_DEVICE_REMOVED;
  if (flags & DXGI_PRESENT_TEST) return S_OK;
  ImmediateContext& context = device_->Context();
  context.CopyResource(front_.Get(), back_.Get());
  // Waiting here keeps at most one frame in flight (maximum frame latency 1).
  if (FAILED(context.Finish())) return DXGI_ERROR_DEVICE_REMOVED;
  SwapChainFrameSink sink;
  {
    std::lock_guard lock(sinkMutex_);
    // The sink is copied under the lock and called outside it, so SetSink on another thread
    // neither races the call nor deadlocks with it.
    sink = sink_;
  }
  if (sink) sink(PresentedFrame{front_->Staging().mapped, desc_.Width, desc_.Height, front_->RowPitch(0)});
  if (syncInterval > 0) {
    // The next present is due one interval after the last. For example, an interval of 2 means
    // about 33.3 ms after the last present, and the sleep happens only when the present comes
    // early.
    auto next = lastPresent_ + syncInterval * kVerticalBlank;
    if (std::chrono::steady_clock::now() < next) std::this_thread::sleep_until(next);
  }
  // Stamped after the sink and any sleep, so pacing counts from the end of this present.
  lastPresent_ = std::chrono::steady_clock::now();
  return S_OK;
}

HRESULT SwapChain::GetBuffer(UINT index, REFIID riid, void** surface) {
  if (!surface) return E_POINTER;
  *surface = nullptr;
  if (index != 0) return DXGI_ERROR_INVALID_CALL;  // flip-model chains expose buffer 0 only
  return back_->QueryInterface(riid, surface);
}

HRESULT SwapChain::ResizeBuffers(UINT count, UINT width, UINT height, DXGI_FORMAT format, UINT) {
  HRESULT injected;
  if (TakeInjectedFailure(&injected)) return injected;
  if (device_->Core()->removed) return DXGI_ERROR_DEVICE_REMOVED;
  // Count 0 keeps the current count, and 1 or more than 16 is rejected. DXGI_FORMAT_UNKNOWN keeps
  // the current format.
  if ((format != DXGI_FORMAT_UNKNOWN && format != DXGI_FORMAT_B8G8R8A8_UNORM) || count == 1 || count > 16)
    return DXGI_ERROR_INVALID_CALL;
  // A width or height of 0 keeps the current one.
  HRESULT hr = CreateBuffers(width ? width : desc_.Width, height ? height : desc_.Height);
  // The buffer count changes only when the buffers were remade and a count was given.
  if (SUCCEEDED(hr) && count) desc_.BufferCount = count;
  return hr;
}

HRESULT SwapChain::GetDesc1(DXGI_SWAP_CHAIN_DESC1* desc) {
  if (!desc) return E_INVALIDARG;
  *desc = desc_;
  return S_OK;
}

HRESULT SwapChain::SetMatrixTransform(const DXGI_MATRIX_3X2_F* matrix) {
  if (!matrix) return E_INVALIDARG;
  // The matrix is stored as given and returned by GetMatrixTransform; it starts as the identity.
  matrix_ = *matrix;
  return S_OK;
}

HRESULT SwapChain::GetMatrixTransform(DXGI_MATRIX_3X2_F* matrix) {
  if (!matrix) return E_INVALIDARG;
  *matrix = matrix_;
  return S_OK;
}

void SwapChain::SetSink(SwapChainFrameSink sink) {
  // Pairs with the locked copy in Present1.
  std::lock_guard lock(sinkMutex_);
  sink_ = std::move(sink);
}

}  // namespace d3d11vk

HRESULT SetSwapChainFrameSink(IDXGISwapChain* swapChain, SwapChainFrameSink sink) {
  if (!swapChain) return E_INVALIDARG;
  // Replaces any earlier sink; a sink that tests false is skipped by Present1.
  static_cast<d3d11vk::SwapChain*>(swapChain)->SetSink(std::move(sink));
  return S_OK;
}

namespace d3d11test {

void InjectSwapChainFailure(HRESULT code) {
  // Sets one pending code; a second call before it is taken overwrites the first.
  std::lock_guard lock(d3d11vk::gInjectMutex);
  d3d11vk::gInjected = true;
  d3d11vk::gInjectedCode = code;
}

}  // namespace d3d11test
