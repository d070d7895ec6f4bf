/*
 * Implements the panel's GPU lifecycle: factory, device and swap-chain creation, resizing,
 * recovery from device loss, trimming on suspension and abandonment. Creation must run in order:
 * CreateFactoryResources first, because the Direct2D device comes from its factory, then
 * CreateDeviceResources, then CreateSizeDependentResources, which uses the device, both contexts
 * and the current size. Size changes reach CreateSizeDependentResources through HandleSizeChanged
 * and ApplySize under the panel lock. Present and ResizeBuffers send device removal or reset to
 * HandleDeviceLost, which rebuilds the device and then the size-dependent objects. abandonLock
 * guards the abandoned flag and the newest device together, so AbandonDevice from any thread
 * reaches every device, even one made after the call.
 */
#include "gpu/DirectXPanelBase.h"

#include <limits>
#include <memory>

#include "platform/d3d11/DeviceAbandon.h"

namespace DirectXPanels {

using Microsoft::WRL::ComPtr;

namespace {

// Only these two results lead to a rebuild; any other failure goes to ThrowIfFailed and raises.
bool IsDeviceLost(HRESULT hr) { return hr == DXGI_ERROR_DEVICE_REMOVED || hr == DXGI_ERROR_DEVICE_RESET; }

// A panel dimension below 1, or not a number, becomes 1.
float ClampedDimension(float value) { return value >= 1.0f ? value : 1.0f; }

// Truncation toward zero, saturated so that no float converts out of range:
// a size the device cannot hold fails there, not here.
UINT BufferDimension(float value) {
  // The negated test also catches NaN, since NaN >= 0 is false: -3.5 and NaN give 0, and 640.7
  // gives 640.
  if (!(value >= 0.0f)) return 0;
  // The float nearest UINT max is 2^32, which is out of range, so any value at or above it
  // saturates here instead of being converted.
  if (value >= static_cast<float>(std::numeric_limits<UINT>::max())) return std::numeric_limits<UINT>::max();
  return static_cast<UINT>(value);
}

}  // namespace

DirectXPanelBase::DirectXPanelBase(QWidget* parent) : ui::SwapChainPanel(parent) {
  SizeChanged.Add(anchor.Get(), &DirectXPanelBase::HandleSizeChanged);
  CompositionScaleChanged.Add(anchor.Get(), &DirectXPanelBase::HandleCompositionScaleChanged);
  ui::Application& application = ui::Application::Current();
  application.Suspending.Add(anchor.Get(), &DirectXPanelBase::HandleSuspending);
  application.Resuming.Add(anchor.Get(), &DirectXPanelBase::HandleResuming);
}

// The queued swap-chain attachment holds only a weak reference from the anchor; resetting it first
// makes that reference's lock return null, so no attachment reaches a panel being destroyed.
DirectXPanelBase::~DirectXPanelBase() { anchor.Reset(); }

// Resetting first lets a repeated call replace the factory.
void DirectXPanelBase::CreateFactoryResources() {
  d2dFactory.Reset();
  const D2D1_FACTORY_OPTIONS options{D2D1_DEBUG_LEVEL_NONE};
  ThrowIfFailed(D2D1CreateFactory(D2D1_FACTORY_TYPE_SINGLE_THREADED, __uuidof(ID2D1Factory2), &options,
                                  reinterpret_cast<void**>(d2dFactory.GetAddressOf())));
}

void DirectXPanelBase::CreateDeviceResources() {
  // The device gets the first level in this list that the hardware supports, so the highest is
  // tried first.
  static constexpr D3D_FEATURE_LEVEL featureLevels[] = {
      D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1, D3D_FEATURE_LEVEL_10_0,
      D3D_FEATURE_LEVEL_9_3,  D3D_FEATURE_LEVEL_9_2,  D3D_FEATURE_LEVEL_9_1,
  };
  ComPtr<ID3D11Device> newDevice;
  ComPtr<ID3D11DeviceContext> newContext;
  // BGRA support is required for the Direct2D device made from this device below.
  ThrowIfFailed(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr,
                                  D3D11_CREATE_DEVICE_BGRA_SUPPORT | D3D11_CREATE_DEVICE_DISABLE_GPU_TIMEOUT,
                                  featureLevels, static_cast<UINT>(std::size(featureLevels)), D3D11_SDK_VERSION,
                                  newDevice.GetAddressOf(), nullptr, newContext.GetAddressOf()));
  {
    // The new device is published under abandonLock before `device` is replaced, so an
    // AbandonDevice call that ran earlier still takes effect: the flag is already set and the new
    // device is abandoned at once.
    std::lock_guard lock(abandonLock);
    abandonable = newDevice;
    if (abandoned) d3d11ext::AbandonDevice(newDevice.Get());
  }

  // The 11.1 interfaces are queried from the new device; hardware without them raises here.
  device.Reset();
  ThrowIfFailed(newDevice.As(&device));
  context.Reset();
  ThrowIfFailed(newContext.As(&context));

  ComPtr<IDXGIDevice> dxgiDevice;
  ThrowIfFailed(device.As(&dxgiDevice));

  d2dDevice.Reset();
  // Raising here avoids dereferencing a null factory when creation runs out of order.
  if (!d2dFactory) throw HResultError(E_POINTER, "Direct2D factory missing: CreateFactoryResources runs first");
  ThrowIfFailed(d2dFactory->CreateDevice(dxgiDevice.Get(), d2dDevice.GetAddressOf()));
  d2dContext.Reset();
  ThrowIfFailed(d2dDevice->CreateDeviceContext(D2D1_DEVICE_CONTEXT_OPTIONS_NONE, d2dContext.GetAddressOf()));
  d2dContext->SetTextAntialiasMode(D2D1_TEXT_ANTIALIAS_MODE_GRAYSCALE);
}

void DirectXPanelBase::CreateSizeDependentResources() {
  // Direct2D's target bitmap and the bound render targets still reference the back buffers; DXGI
  // refuses ResizeBuffers while such references remain, so they are dropped and the flush
  // completes their release first.
  d2dContext->SetTarget(nullptr);
  d2dTargetBitmap.Reset();
  context->OMSetRenderTargets(0, nullptr, nullptr);
  context->Flush();

  // Buffers are in physical pixels: an 800 x 600 panel at scale 1.25 gives 1000 x 750.
  renderTargetWidth = width * compositionScaleX;
  renderTargetHeight = height * compositionScaleY;
  const UINT bufferWidth = BufferDimension(renderTargetWidth);
  const UINT bufferHeight = BufferDimension(renderTargetHeight);

  if (swapChain) {
    const HRESULT hr = swapChain->ResizeBuffers(2, bufferWidth, bufferHeight, DXGI_FORMAT_B8G8R8A8_UNORM, 0);
    // HandleDeviceLost resets the swap chain and calls this method again, which then takes the
    // creation branch; returning stops this call from continuing with the lost chain.
    if (IsDeviceLost(hr)) {
      // The nested creation inside device-loss handling does the rest.
      HandleDeviceLost();
      return;
    }
    ThrowIfFailed(hr);
  } else {
    // The factory is taken from this device's own adapter, so the swap chain is made on the same
    // adapter as the device.
    ComPtr<IDXGIDevice1> dxgiDevice;
    ThrowIfFailed(device.As(&dxgiDevice));
    ComPtr<IDXGIAdapter> dxgiAdapter;
    ThrowIfFailed(dxgiDevice->GetAdapter(dxgiAdapter.GetAddressOf()));
    ComPtr<IDXGIFactory2> dxgiFactory;
    ThrowIfFailed(dxgiAdapter->GetParent(IID_PPV_ARGS(dxgiFactory.GetAddressOf())));

    DXGI_SWAP_CHAIN_DESC1 desc{};
    desc.Width = bufferWidth;
    desc.Height = bufferHeight;
    desc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
    desc.Stereo = FALSE;
    desc.SampleDesc = {1, 0};
    desc.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
    desc.BufferCount = 2;
    // Composition swap chains accept only stretch scaling with a flip-model swap effect.
    desc.Scaling = DXGI_SCALING_STRETCH;
    desc.SwapEffect = DXGI_SWAP_EFFECT_FLIP_SEQUENTIAL;
    desc.AlphaMode = alphaMode;
    desc.Flags = 0;

    ComPtr<IDXGISwapChain1> newSwapChain;
    ThrowIfFailed(
        dxgiFactory->CreateSwapChainForComposition(device.Get(), &desc, nullptr, newSwapChain.GetAddressOf()));
    swapChain.Reset();
    ThrowIfFailed(newSwapChain.As(&swapChain));
    // A latency of one frame stops the CPU from queuing more than one frame ahead of the display.
    ThrowIfFailed(dxgiDevice->SetMaximumFrameLatency(1));

    // Not awaited: the attachment happens later on the UI thread. It is queued
    // under the panel lock, which every caller holds, so attachments land in
    // the order the swap chains were made and the last is the current one;
    // the UI thread then needs no lock, and never waits for a stage here.
    Dispatcher()->RunAsync(ui::CoreDispatcherPriority::Normal,
                           [weak = anchor.Get(), made = ComPtr<IDXGISwapChain2>(swapChain)] {
                             const std::shared_ptr<DirectXPanelBase> panel = weak.lock();
                             if (!panel) return;
                             ui::ISwapChainPanelNative& native = *panel;
                             ThrowIfFailed(native.SetSwapChain(made.Get()));
                           });
  }

  // Maps the physical-pixel buffer back to panel units: at scale 1.5 the matrix scales by 0.6667,
  // so 1200 buffer pixels cover a 800-unit panel.
  const DXGI_MATRIX_3X2_F inverseScale{1.0f / compositionScaleX, 0.0f, 0.0f, 1.0f / compositionScaleY, 0.0f, 0.0f};
  ThrowIfFailed(swapChain->SetMatrixTransform(&inverseScale));

  ComPtr<IDXGISurface> backBuffer;
  ThrowIfFailed(swapChain->GetBuffer(0, IID_PPV_ARGS(backBuffer.GetAddressOf())));

  // With 96 times the scale as DPI, Direct2D drawing in panel units fills the physical buffer:
  // scale 1.5 gives 144 DPI.
  const float dpiX = 96.0f * compositionScaleX;
  const float dpiY = 96.0f * compositionScaleY;
  const D2D1_BITMAP_PROPERTIES1 properties{
      {DXGI_FORMAT_B8G8R8A8_UNORM, D2D1_ALPHA_MODE_PREMULTIPLIED},
      dpiX,
      dpiY,
      static_cast<D2D1_BITMAP_OPTIONS>(D2D1_BITMAP_OPTIONS_TARGET | D2D1_BITMAP_OPTIONS_CANNOT_DRAW),
      nullptr};
  d2dTargetBitmap.Reset();
  ThrowIfFailed(d2dContext->CreateBitmapFromDxgiSurface(backBuffer.Get(), &properties, d2dTargetBitmap.GetAddressOf()));
  d2dContext->SetDpi(dpiX, dpiY);
  d2dContext->SetTarget(d2dTargetBitmap.Get());
}

void DirectXPanelBase::HandleDeviceLost() {
  // After abandonment no device is made again, so a loss is left as it is.
  if (abandoned) return;
  loadingComplete = false;
  // With no swap chain, the size-dependent creation below makes a new chain on the new device
  // instead of resizing the old one.
  swapChain.Reset();
  if (context) context->OMSetRenderTargets(0, nullptr, nullptr);
  if (d2dContext) d2dContext->SetTarget(nullptr);
  d2dTargetBitmap.Reset();
  d2dContext.Reset();
  d2dDevice.Reset();
  // The flush lets the driver release the objects dropped above before the new device is made.
  if (context) context->Flush();

  CreateDeviceResources();
  CreateSizeDependentResources();
}

void DirectXPanelBase::HandleSizeChanged(ui::SwapChainPanel&, const ui::SizeChangedEventArgs& args) {
  const ui::Size newSize = args.NewSize;
  // This unlocked check skips unchanged sizes cheaply; ApplySize checks again under the lock,
  // since the size may change between the two.
  if (newSize.Width == width && newSize.Height == height) return;

  concurrency::critical_section::scoped_lock lock(criticalSection);
  ApplySize(newSize);
}

void DirectXPanelBase::ApplySize(ui::Size newSize) {
  if (newSize.Width == width && newSize.Height == height) return;
  width = ClampedDimension(newSize.Width);
  height = ClampedDimension(newSize.Height);
  // Before initialisation has made the device, keep the size: the first
  // size-dependent creation uses it.
  if (!device || !context || !d2dContext) return;
  // The 1-unit clamp above keeps the swap chain from being sized to zero.
  CreateSizeDependentResources();
}

// Empty hooks for a derived panel to override.
void DirectXPanelBase::HandleCompositionScaleChanged(ui::SwapChainPanel&, const ui::EventArgs&) {}

void DirectXPanelBase::HandleSuspending(ui::Application&, const ui::SuspendingEventArgs&) {
  concurrency::critical_section::scoped_lock lock(criticalSection);
  if (!device) return;  // suspended before initialisation: nothing to trim
  ComPtr<IDXGIDevice3> dxgiDevice;
  ThrowIfFailed(device.As(&dxgiDevice));
  // Trim releases the driver's temporary allocations while the application is suspended.
  dxgiDevice->Trim();
}

void DirectXPanelBase::HandleResuming(ui::Application&, const ui::EventArgs&) {}

void DirectXPanelBase::Render() {}

void DirectXPanelBase::AbandonDevice() {
  std::lock_guard lock(abandonLock);
  abandoned = true;
  // Before the first device exists there is nothing to abandon here; CreateDeviceResources
  // abandons the device it makes when the flag is set.
  if (abandonable) d3d11ext::AbandonDevice(abandonable.Get());
}

Microsoft::WRL::ComPtr<ID3D11Device> DirectXPanelBase::CurrentDevice() {
  std::lock_guard lock(abandonLock);
  // The copy taken under the lock keeps the device alive for the caller even if a rebuild replaces
  // it meanwhile.
  return abandonable;
}

void DirectXPanelBase::Present() {
  if (!swapChain) throw HResultError(E_POINTER, "Present without a swap chain");
  const DXGI_PRESENT_PARAMETERS parameters{0, nullptr, nullptr, nullptr};
  // Sync interval 1 waits for one vertical blank; the empty parameters mark the whole buffer as
  // changed.
  const HRESULT hr = swapChain->Present1(1, 0, &parameters);
  if (IsDeviceLost(hr)) {
    HandleDeviceLost();
    return;
  }
  ThrowIfFailed(hr);
}

}  // namespace DirectXPanels
