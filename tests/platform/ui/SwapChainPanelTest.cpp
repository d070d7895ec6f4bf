/*
 * Tests a Qt widget that shows a DXGI composition swap chain. The fixture makes chains on the
 * shared test device through the factory of that device's adapter, and it presents solid colours
 * into them. The tests check four things: the SizeChanged event, the frame the panel records as a
 * Present happens, the repaint that follows, and what happens when the chain is replaced or the
 * widget is gone. SetUp makes the Qt application before any test builds a widget.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QPixmap>
#include <memory>
#include <thread>
#include <vector>

#include "GpuTestSupport.h"
#include "UiTestApplication.h"
#include "platform/d3d11/Dxgi.h"
#include "platform/ui/SwapChainPanel.h"

namespace {

using Microsoft::WRL::ComPtr;

class SwapChainPanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    uitest::EnsureApplication();
    gputest::GpuDevice& gpu = gputest::SharedDevice();
    device = gpu.device;
    context = gpu.context;
    ComPtr<IDXGIDevice> dxgiDevice;
    // The factory is reached from the device through its adapter, so each chain is made by the
    // factory behind the device that renders into it.
    ASSERT_EQ(device.As(&dxgiDevice), S_OK);
    ComPtr<IDXGIAdapter> adapter;
    ASSERT_EQ(dxgiDevice->GetAdapter(adapter.GetAddressOf()), S_OK);
    ASSERT_EQ(adapter->GetParent(IID_PPV_ARGS(factory.GetAddressOf())), S_OK);
  }

  ComPtr<IDXGISwapChain1> MakeSwapChain(UINT width, UINT height) {
    DXGI_SWAP_CHAIN_DESC1 desc{};
    desc.Width = width;
    desc.Height = height;
    desc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
    desc.SampleDesc = {1, 0};
    desc.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
    desc.BufferCount = 2;
    desc.SwapEffect = DXGI_SWAP_EFFECT_FLIP_SEQUENTIAL;
    ComPtr<IDXGISwapChain1> swapChain;
    // EXPECT rather than ASSERT, since a fatal gtest assertion cannot return from a function with
    // a value; on failure the test goes on with a null chain.
    EXPECT_EQ(factory->CreateSwapChainForComposition(device.Get(), &desc, nullptr, swapChain.GetAddressOf()), S_OK);
    return swapChain;
  }

  // Clears back buffer 0 to an opaque colour and presents it.
  void PresentColour(IDXGISwapChain1* swapChain, float r, float g, float b) {
    ComPtr<ID3D11Texture2D> backBuffer;
    ASSERT_EQ(swapChain->GetBuffer(0, IID_PPV_ARGS(backBuffer.GetAddressOf())), S_OK);
    const ComPtr<ID3D11RenderTargetView> view = gputest::MakeRtv(device.Get(), backBuffer.Get());
    const float colour[4] = {r, g, b, 1.0f};
    context->ClearRenderTargetView(view.Get(), colour);
    // Sync interval 1; the Present is the point at which the panel counts and copies a frame, as
    // the tests below check.
    ASSERT_EQ(swapChain->Present(1, 0), S_OK);
  }

  ComPtr<ID3D11Device> device;
  ComPtr<ID3D11DeviceContext> context;
  ComPtr<IDXGIFactory2> factory;
};

// Resize and show deliver their events through the event loop, so the test pumps it until the
// handler has recorded at least one size, then checks the latest.
TEST_F(SwapChainPanelTest, ResizeRaisesSizeChangedWithTheNewSize) {
  ui::SwapChainPanel panel;
  std::vector<ui::Size> sizes;
  panel.SizeChanged.Add(
      [&](ui::SwapChainPanel&, const ui::SizeChangedEventArgs& args) { sizes.push_back(args.NewSize); });
  panel.resize(320, 200);
  panel.show();
  ASSERT_TRUE(uitest::ProcessEventsUntil([&] { return !sizes.empty(); }));
  EXPECT_FLOAT_EQ(sizes.back().Width, 320.0f);
  EXPECT_FLOAT_EQ(sizes.back().Height, 200.0f);
}

TEST_F(SwapChainPanelTest, FramePresentedOnAWorkerReachesTheWidgetAndItsPainting) {
  ui::SwapChainPanel panel;
  panel.resize(32, 16);
  ComPtr<IDXGISwapChain1> swapChain = MakeSwapChain(32, 16);
  ASSERT_EQ(panel.SetSwapChain(swapChain.Get()), S_OK);
  EXPECT_EQ(panel.AttachedSwapChain(), swapChain.Get());

  // The presenting thread must not wait for the UI thread: it ends before the
  // UI thread runs its event loop.
  std::thread([&] { PresentColour(swapChain.Get(), 1.0f, 0.0f, 0.0f); }).join();
  // The frame is already counted and readable right after the worker joins, before any UI event is
  // processed; only the widget's painting waits for the event loop.
  EXPECT_EQ(panel.FrameCount(), 1u);
  const QImage frame = panel.Frame();
  ASSERT_EQ(frame.size(), QSize(32, 16));
  // Pixel (5, 5) lies inside the 32 x 16 frame that was cleared to (1, 0, 0), which reads back as
  // qRgb(255, 0, 0).
  EXPECT_EQ(frame.pixel(5, 5), qRgb(255, 0, 0));

  uitest::ProcessPendingEvents();
  const QImage painted = panel.grab().toImage();
  EXPECT_EQ(painted.pixel(painted.width() / 2, painted.height() / 2), qRgb(255, 0, 0));
}

TEST_F(SwapChainPanelTest, ReplacedSwapChainNoLongerReachesTheWidget) {
  ui::SwapChainPanel panel;
  ComPtr<IDXGISwapChain1> first = MakeSwapChain(8, 8);
  ComPtr<IDXGISwapChain1> second = MakeSwapChain(4, 4);
  ASSERT_EQ(panel.SetSwapChain(first.Get()), S_OK);
  ASSERT_EQ(panel.SetSwapChain(second.Get()), S_OK);
  // After replacement a Present on the first chain adds no frame; only the second chain's Present
  // counts, and its 4 x 4 frame reads blue at (1, 1).
  PresentColour(first.Get(), 0.0f, 1.0f, 0.0f);
  EXPECT_EQ(panel.FrameCount(), 0u);
  PresentColour(second.Get(), 0.0f, 0.0f, 1.0f);
  EXPECT_EQ(panel.FrameCount(), 1u);
  EXPECT_EQ(panel.Frame().pixel(1, 1), qRgb(0, 0, 255));
}

TEST_F(SwapChainPanelTest, PresentingAfterTheWidgetIsGoneIsHarmless) {
  ComPtr<IDXGISwapChain1> swapChain = MakeSwapChain(8, 8);
  {
    auto panel = std::make_unique<ui::SwapChainPanel>();
    ASSERT_EQ(panel->SetSwapChain(swapChain.Get()), S_OK);
    PresentColour(swapChain.Get(), 1.0f, 1.0f, 1.0f);  // queues a repaint for the widget
  }
  // The panel was destroyed while still attached, so this Present and the repaint queued earlier
  // must reach no widget; the test passes by not crashing.
  PresentColour(swapChain.Get(), 1.0f, 1.0f, 1.0f);
  uitest::ProcessPendingEvents();  // the queued repaint finds no widget
}

}  // namespace
