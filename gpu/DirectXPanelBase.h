// Swap-chain panel base: owns the Direct3D device and immediate context, the
// composition swap chain shown by the panel, the Direct2D objects kept in step
// with it, the panel lock and the ready flag. Draws nothing itself; a derived
// panel overrides CreateDeviceResources, CreateSizeDependentResources,
// HandleDeviceLost and Render, and every call the base makes to them is virtual.
#pragma once

#include <atomic>
#include <mutex>

#include "platform/concurrency/CriticalSection.h"
#include "platform/d3d11/D2D1.h"
#include "platform/d3d11/D3D11.h"
#include "platform/d3d11/Dxgi.h"
#include "platform/ui/Application.h"
#include "platform/ui/Event.h"
#include "platform/ui/SwapChainPanel.h"

namespace DirectXPanels {

class DirectXPanelBase : public ui::SwapChainPanel {
 public:
  // Subscribes to the panel's size and composition-scale changes and to the
  // application's suspension and resumption; creates no GPU object.
  explicit DirectXPanelBase(QWidget* parent = nullptr);
  ~DirectXPanelBase() override;

 protected:
  virtual void CreateFactoryResources();
  virtual void CreateDeviceResources();
  // Creates or resizes the swap chain to width x height times the composition
  // scale; the attachment to the panel is queued on the UI thread.
  virtual void CreateSizeDependentResources();
  // Drops the swap chain and the Direct2D objects, then runs device and
  // size-dependent creation again. Takes no lock: its caller holds it.
  virtual void HandleDeviceLost();
  virtual void HandleSizeChanged(ui::SwapChainPanel& sender, const ui::SizeChangedEventArgs& args);
  // The size change itself; the caller holds the panel lock.
  void ApplySize(ui::Size newSize);
  virtual void HandleCompositionScaleChanged(ui::SwapChainPanel& sender, const ui::EventArgs& args);
  virtual void HandleSuspending(ui::Application& sender, const ui::SuspendingEventArgs& args);
  virtual void HandleResuming(ui::Application& sender, const ui::EventArgs& args);
  virtual void Render();
  // Presents with one vertical blank; device removal or reset runs
  // HandleDeviceLost instead of raising.
  virtual void Present();
  // For a panel going away: the device's submitted passes end with their
  // batch, later calls are ignored or fail as on a lost device, and no device
  // is made again, so that a long sequence of passes ends at once. Any thread.
  void AbandonDevice();
  bool DeviceAbandoned() const { return abandoned; }
  // The device made last, for a worker without the panel lock: a rebuild
  // after a loss replaces `device` under that lock. Null before the first.
  Microsoft::WRL::ComPtr<ID3D11Device> CurrentDevice();

  Microsoft::WRL::ComPtr<ID3D11Device1> device;
  Microsoft::WRL::ComPtr<ID3D11DeviceContext1> context;
  Microsoft::WRL::ComPtr<IDXGISwapChain2> swapChain;
  Microsoft::WRL::ComPtr<ID2D1Factory2> d2dFactory;
  Microsoft::WRL::ComPtr<ID2D1Device> d2dDevice;
  Microsoft::WRL::ComPtr<ID2D1DeviceContext> d2dContext;
  Microsoft::WRL::ComPtr<ID2D1Bitmap1> d2dTargetBitmap;

  DXGI_ALPHA_MODE alphaMode = DXGI_ALPHA_MODE_UNSPECIFIED;
  // Written by workers and read by the UI thread.
  std::atomic<bool> loadingComplete{false};
  // The panel lock: not reentrant.
  concurrency::critical_section criticalSection;

  float renderTargetHeight = 0.0f;
  float renderTargetWidth = 0.0f;
  float compositionScaleX = 1.0f;
  float compositionScaleY = 1.0f;
  float height = 1.0f;
  float width = 1.0f;

 private:
  std::atomic<bool> abandoned{false};
  std::mutex abandonLock;
  // The device made last, for a thread other than the one that made it.
  Microsoft::WRL::ComPtr<ID3D11Device> abandonable;
  // Declared last so it is reset first on destruction.
  ui::WeakAnchor<DirectXPanelBase> anchor{this};
};

}  // namespace DirectXPanels
