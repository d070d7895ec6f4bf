// Start-up: factory, device and size-dependent resources, the stages' loading
// jobs, and the recovery after device loss.
#include <exception>
#include <mutex>
#include <utility>

#include "engine/HdrPanel.h"
#include "gpu/Direct3DHelpers.h"
#include "platform/concurrency/ParallelForEach.h"

namespace Lumivex {

using Microsoft::WRL::ComPtr;

IAsyncAction HdrPanel::InitializeAsync() {
  {
    std::lock_guard guard(initializationLock);
    initializationStarted = true;
    initializationRunning = true;
  }
  return Windows::Foundation::CreateAsyncAction([this, hold = activity.Hold()]() mutable {
    const std::shared_ptr<void> busy = std::move(hold);
    try {
      WriteLog(CurrentTicks(), L"Initializing");
      InitializePanel();
    } catch (...) {
      // Only the log line can fail here; the waiters below must still be released.
    }
    std::lock_guard guard(initializationLock);
    initializationRunning = false;
    initializationEnded.notify_all();
  });
}

void HdrPanel::InitializePanel() {
  try {
    concurrency::critical_section::scoped_lock lock(criticalSection);
    CreateFactoryResources();
    CreateDeviceResources();
    CreateSizeDependentResources();
  } catch (...) {
    WriteLog(CurrentTicks(), L"An exception occured while initializing");
  }
}

bool HdrPanel::WaitForInitialization() {
  std::unique_lock guard(initializationLock);
  initializationEnded.wait(guard, [this] { return !initializationRunning; });
  return initializationStarted && loadingComplete;
}

std::vector<std::function<void()>> HdrPanel::DeviceLoadingJobs() {
  return {
      [this] { textureOperations.Initialize(device.Get()); },
      [this] { LoadMantiuk06Shaders(device.Get(), mantiuk06Shaders); },
      [this] { LoadBlobShaders(); },
      [this] { CreateGlareResources(); },
  };
}

void HdrPanel::CreateDeviceResources() {
  loadingComplete = false;
  DirectXPanelBase::CreateDeviceResources();
  std::vector<std::function<void()>> jobs = DeviceLoadingJobs();
  concurrency::parallel_for_each(jobs.begin(), jobs.end(), [](const std::function<void()>& job) { job(); });
  loadingComplete = true;
}

void HdrPanel::CreateSizeDependentResources() {
  backBufferTargetView.Reset();
  backBufferDepthView.Reset();
  DirectXPanelBase::CreateSizeDependentResources();

  ComPtr<ID3D11Texture2D> backBuffer;
  ThrowIfFailed(swapChain->GetBuffer(0, IID_PPV_ARGS(backBuffer.GetAddressOf())));
  ThrowIfFailed(
      device->CreateRenderTargetView(backBuffer.Get(), nullptr, backBufferTargetView.ReleaseAndGetAddressOf()));
  screenViewport = D3D11_VIEWPORT{0.0f, 0.0f, renderTargetWidth, renderTargetHeight, 0.0f, 1.0f};
  ComPtr<ID3D11Texture2D> depthTexture;
  ThrowIfFailed(CreateDepthStencil(device.Get(), static_cast<UINT>(renderTargetWidth),
                                   static_cast<UINT>(renderTargetHeight), DXGI_FORMAT_D24_UNORM_S8_UINT,
                                   depthTexture.GetAddressOf(), backBufferDepthView.ReleaseAndGetAddressOf()));
}

void HdrPanel::HandleSizeChanged(ui::SwapChainPanel&, const ui::SizeChangedEventArgs& args) {
  {
    std::lock_guard guard(sizeLock);
    pendingSize = args.NewSize;
    if (std::exchange(sizeScheduled, true)) return;
  }
  LockedWork work;
  work.locked = [this] {
    ui::Size size;
    {
      std::lock_guard guard(sizeLock);
      sizeScheduled = false;
      size = *pendingSize;
      pendingSize.reset();
    }
    try {
      ApplySize(size);
    } catch (...) {
      LogException(L"Resizing. An exception occurred", std::current_exception());
    }
  };
  // The swap chain's buffers are made and cleared at the new size: for a
  // camera's photograph that takes longer than the window may stop answering.
  work.offUiThread = true;
  // Whatever keeps `locked` from running lets the next size schedule its own.
  work.dropped = [this] {
    std::lock_guard guard(sizeLock);
    sizeScheduled = false;
  };
  RunWithPanelLock(std::move(work));
}

void HdrPanel::HandleDeviceLost() {
  if (DeviceAbandoned()) return;  // removed on purpose: the panel is closed
  imageLoaded = false;
  glareFilterCreated = false;
  WriteLog(CurrentTicks(), L"Device removed");
  DirectXPanelBase::HandleDeviceLost();
}

}  // namespace Lumivex
