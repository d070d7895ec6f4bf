// The swap-chain panel: a widget that shows the frames presented on the swap
// chain attached through its native interface, and raises size and
// composition-scale events.
#pragma once

#include <QImage>
#include <QWidget>
#include <memory>

#include "platform/d3d11/Dxgi.h"
#include "platform/markup/UIElement.h"
#include "platform/ui/CoreDispatcher.h"
#include "platform/ui/Event.h"

namespace ui {

struct Size {
  float Width = 0.0f;
  float Height = 0.0f;
};

struct SizeChangedEventArgs {
  Size NewSize;
};

// Attaches a swap chain to a panel; frames it presents are shown by the panel.
class ISwapChainPanelNative {
 public:
  // A null swap chain detaches the current one.
  virtual HRESULT SetSwapChain(IDXGISwapChain* swapChain) = 0;

 protected:
  ~ISwapChainPanelNative() = default;
};

class SwapChainPanel : public QWidget, public ISwapChainPanelNative {
  Q_OBJECT

 public:
  explicit SwapChainPanel(QWidget* parent = nullptr);
  ~SwapChainPanel() override;

  Event<SwapChainPanel, SizeChangedEventArgs> SizeChanged;
  Event<SwapChainPanel, EventArgs> CompositionScaleChanged;

  // The UI thread's dispatcher, on which the panel's handlers run.
  const std::shared_ptr<CoreDispatcher>& Dispatcher() const { return CoreDispatcher::ForUiThread(); }

  HRESULT SetSwapChain(IDXGISwapChain* swapChain) override;

  // The swap chain attached now (null before the first attachment).
  IDXGISwapChain* AttachedSwapChain() const { return attached_.Get(); }
  // The latest presented frame (copied on the presenting thread) and how many
  // presents have delivered one; paintEvent draws the latest.
  QImage Frame() const;
  uint64_t FrameCount() const;

  // Markup elements painted over the presented frame, in panel units (one
  // unit is one widget pixel). UI thread only.
  Markup::UIElementCollection& Children() { return children_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  struct FrameStore;

  Microsoft::WRL::ComPtr<IDXGISwapChain> attached_;
  std::shared_ptr<FrameStore> frames_;
  Markup::UIElementCollection children_{[this] { update(); }};
};

}  // namespace ui
