#include "platform/ui/SwapChainPanel.h"

#include <QCoreApplication>
#include <QPainter>
#include <QResizeEvent>
#include <atomic>
#include <cstring>
#include <mutex>

#include "platform/async/QueuedCall.h"

namespace ui {

// Shared with the frame sink, which runs on the presenting thread and may
// outlive the widget for the length of one frame.
struct SwapChainPanel::FrameStore {
  std::mutex mutex;
  QImage latest;          // guarded by mutex
  uint64_t count = 0;     // guarded by mutex
  SwapChainPanel* panel;  // read and cleared on the UI thread only
  std::atomic<bool> repaintQueued{false};
};

SwapChainPanel::SwapChainPanel(QWidget* parent) : QWidget(parent), frames_(std::make_shared<FrameStore>()) {
  frames_->panel = this;
  setAttribute(Qt::WA_OpaquePaintEvent);
}

SwapChainPanel::~SwapChainPanel() {
  if (attached_) SetSwapChainFrameSink(attached_.Get(), nullptr);
  frames_->panel = nullptr;
}

HRESULT SwapChainPanel::SetSwapChain(IDXGISwapChain* swapChain) {
  if (attached_ && attached_.Get() != swapChain) SetSwapChainFrameSink(attached_.Get(), nullptr);
  attached_ = swapChain;
  if (!swapChain) return S_OK;

  std::weak_ptr<FrameStore> weakStore = frames_;
  return SetSwapChainFrameSink(swapChain, [weakStore](const PresentedFrame& frame) {
    const std::shared_ptr<FrameStore> store = weakStore.lock();
    if (!store || !frame.pixels || frame.width == 0 || frame.height == 0) return;

    // B8G8R8A8 in memory is Qt's 0xAARRGGBB on little-endian machines; the
    // swap chain's alpha is not composed, so the frame is shown opaque.
    QImage image(static_cast<int>(frame.width), static_cast<int>(frame.height), QImage::Format_RGB32);
    const size_t rowBytes = size_t{frame.width} * 4;
    for (UINT y = 0; y < frame.height; ++y) {
      std::memcpy(image.scanLine(static_cast<int>(y)), frame.pixels + size_t{y} * frame.rowPitch, rowBytes);
    }
    {
      std::lock_guard guard(store->mutex);
      store->latest = std::move(image);
      ++store->count;
    }
    // One queued repaint covers any number of frames that arrive before it runs.
    if (store->repaintQueued.exchange(true)) return;
    Windows::Foundation::PostQueuedCall(QCoreApplication::instance(), [weakStore] {
      const std::shared_ptr<FrameStore> store = weakStore.lock();
      if (!store) return;
      store->repaintQueued = false;
      if (store->panel) store->panel->update();
    });
  });
}

QImage SwapChainPanel::Frame() const {
  std::lock_guard guard(frames_->mutex);
  return frames_->latest;
}

uint64_t SwapChainPanel::FrameCount() const {
  std::lock_guard guard(frames_->mutex);
  return frames_->count;
}

void SwapChainPanel::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const QSize size = event->size();
  SizeChanged.Raise(*this, SizeChangedEventArgs{{static_cast<float>(size.width()), static_cast<float>(size.height())}});
}

void SwapChainPanel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QImage frame = Frame();
  if (frame.isNull()) {
    painter.fillRect(rect(), Qt::black);
  } else {
    painter.drawImage(rect(), frame);  // stretched, as the swap chain's scaling asks
  }
  painter.setRenderHint(QPainter::Antialiasing);
  children_.Paint(painter);
}

}  // namespace ui
