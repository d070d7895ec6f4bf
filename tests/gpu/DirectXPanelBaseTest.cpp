/*
 * Tests the DirectX panel base through TestPanel, a derived panel that does what the program's
 * panel does around it: creation under the lock, a render-target view over back buffer 0 after
 * each size-dependent creation, and a draw that clears and presents. A shared Calls record, owned
 * by the fixture and outliving each panel, counts which overridden handlers ran and what device
 * creation found on entry. The tests drive the panel with size events, application suspend and
 * resume, swap-chain failures injected through the Direct3D test layer, and a recording swap
 * chain. They check the swap chain, the Direct2D target, the attachment that only processing
 * pending UI events completes, and that the lock is taken only where needed and released again on
 * failing paths.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QPixmap>
#include <array>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "UiTestApplication.h"
#include "gpu/DirectXPanelBase.h"
#include "platform/d3d11/Testing.h"

namespace {

using Microsoft::WRL::ComPtr;

// Which handlers of a panel ran; outlives the panel.
struct Calls {
  // Each counter is raised by the matching override in TestPanel before it calls the base.
  int deviceCreations = 0;
  int sizeCreations = 0;
  int deviceLosses = 0;
  int suspensions = 0;
  int resumptions = 0;
  int scaleChanges = 0;
  // What device creation found when it began: the panel not ready, its swap
  // chain and Direct2D context gone (after a loss the base drops them first).
  struct Entry {
    bool ready, swapChain, d2dContext;
    bool operator==(const Entry&) const = default;
  };
  // One entry per device creation, in order, so a loss gives two.
  std::vector<Entry> deviceCreationEntries;
};

// A derived panel that does what the program's panel does around the base:
// the three creation steps under the lock, a back-buffer view after every
// size-dependent creation, and a draw that clears it and presents.
class TestPanel : public DirectXPanels::DirectXPanelBase {
 public:
  // The panel shares ownership of the record, so the fixture can still read it after the panel is
  // destroyed.
  explicit TestPanel(std::shared_ptr<Calls> calls) : calls(std::move(calls)) {}

  using DirectXPanelBase::alphaMode;
  using DirectXPanelBase::compositionScaleX;
  using DirectXPanelBase::compositionScaleY;
  using DirectXPanelBase::context;
  using DirectXPanelBase::criticalSection;
  using DirectXPanelBase::d2dContext;
  using DirectXPanelBase::d2dDevice;
  using DirectXPanelBase::d2dFactory;
  using DirectXPanelBase::d2dTargetBitmap;
  using DirectXPanelBase::device;
  using DirectXPanelBase::height;
  using DirectXPanelBase::loadingComplete;
  using DirectXPanelBase::renderTargetHeight;
  using DirectXPanelBase::renderTargetWidth;
  using DirectXPanelBase::swapChain;
  using DirectXPanelBase::width;

  void Initialize() {
    // The same order as the program: the size-dependent step uses the device and the swap chain
    // that the earlier steps create.
    concurrency::critical_section::scoped_lock lock(criticalSection);
    CreateFactoryResources();
    CreateDeviceResources();
    CreateSizeDependentResources();
  }

  void DrawAndPresent(float r, float g, float b) {
    // Must not be called while the test holds criticalSection: the lock is not reentrant.
    concurrency::critical_section::scoped_lock lock(criticalSection);
    colour = {r, g, b};
    Render();
    Present();
  }

  // Raises SizeChanged as the UI would, so the base's own handler does the work.
  void RaiseSize(float w, float h) { SizeChanged.Raise(*this, ui::SizeChangedEventArgs{{w, h}}); }

  DXGI_SWAP_CHAIN_DESC1 SwapChainDesc() const {
    DXGI_SWAP_CHAIN_DESC1 desc{};
    // A failed call leaves the description zeroed and records the failure.
    EXPECT_EQ(swapChain->GetDesc1(&desc), S_OK);
    return desc;
  }

 protected:
  void CreateDeviceResources() override {
    // Recorded before anything changes, so the entry shows what the base left behind after a loss.
    calls->deviceCreationEntries.push_back({loadingComplete, swapChain != nullptr, d2dContext != nullptr});
    // loadingComplete stays false while the base creates, and becomes true only if creation
    // returns.
    loadingComplete = false;
    ++calls->deviceCreations;
    DirectXPanelBase::CreateDeviceResources();
    loadingComplete = true;
  }

  void CreateSizeDependentResources() override {
    ++calls->sizeCreations;
    // DXGI resizes buffers only when no references to them remain, so the view over the old back
    // buffer is released before the base resizes.
    backBufferView.Reset();
    DirectXPanelBase::CreateSizeDependentResources();
    ComPtr<ID3D11Texture2D> backBuffer;
    // The view is rebuilt over buffer 0 after every creation, so Render always clears the current
    // back buffer.
    ThrowIfFailed(swapChain->GetBuffer(0, IID_PPV_ARGS(backBuffer.GetAddressOf())));
    ThrowIfFailed(device->CreateRenderTargetView(backBuffer.Get(), nullptr, backBufferView.ReleaseAndGetAddressOf()));
  }

  void HandleDeviceLost() override {
    ++calls->deviceLosses;
    // The view holds the old device's back buffer, so it is released before the base drops the
    // rest.
    backBufferView.Reset();
    DirectXPanelBase::HandleDeviceLost();
  }

  void HandleSuspending(ui::Application& sender, const ui::SuspendingEventArgs& args) override {
    ++calls->suspensions;
    DirectXPanelBase::HandleSuspending(sender, args);
  }
  void HandleResuming(ui::Application& sender, const ui::EventArgs& args) override {
    ++calls->resumptions;
    DirectXPanelBase::HandleResuming(sender, args);
  }
  void HandleCompositionScaleChanged(ui::SwapChainPanel& sender, const ui::EventArgs& args) override {
    ++calls->scaleChanges;
    DirectXPanelBase::HandleCompositionScaleChanged(sender, args);
  }

  // Clears the whole back buffer to the last colour given; Present then shows it.
  void Render() override {
    const float rgba[4] = {colour[0], colour[1], colour[2], 1.0f};
    context->ClearRenderTargetView(backBufferView.Get(), rgba);
  }

 private:
  std::shared_ptr<Calls> calls;
  // Recreated by each size-dependent creation and released on device loss.
  ComPtr<ID3D11RenderTargetView> backBufferView;
  // Starts black until the first DrawAndPresent.
  std::array<float, 3> colour{};
};

class DirectXPanelBaseTest : public ::testing::Test {
 protected:
  // Panels need the UI application to exist before any is built.
  void SetUp() override { uitest::EnsureApplication(); }
  void TearDown() override {
    // The panel goes first, so the pending events processed next find it gone.
    panel.reset();
    uitest::ProcessPendingEvents();  // queued attachments of this test end here
  }

  TestPanel& Panel() {
    // Created on first use, so tests can reset it and start over with a fresh panel.
    if (!panel) panel = std::make_unique<TestPanel>(calls);
    return *panel;
  }

  std::shared_ptr<Calls> calls = std::make_shared<Calls>();
  std::unique_ptr<TestPanel> panel;
};

TEST_F(DirectXPanelBaseTest, ConstructionCreatesNoGpuObject) {
  TestPanel& p = Panel();
  EXPECT_EQ(p.device, nullptr);
  EXPECT_EQ(p.context, nullptr);
  EXPECT_EQ(p.swapChain, nullptr);
  EXPECT_EQ(p.d2dFactory, nullptr);
  EXPECT_EQ(p.d2dContext, nullptr);
  EXPECT_FALSE(p.loadingComplete);
  // With no size event yet, width and height start at 1.
  EXPECT_EQ(p.width, 1.0f);
  EXPECT_EQ(p.height, 1.0f);
  EXPECT_EQ(p.compositionScaleX, 1.0f);
  EXPECT_EQ(p.compositionScaleY, 1.0f);
  EXPECT_EQ(p.alphaMode, DXGI_ALPHA_MODE_UNSPECIFIED);
  EXPECT_EQ(p.AttachedSwapChain(), nullptr);
}

TEST_F(DirectXPanelBaseTest, InitialisationMakesTheDeviceAndA1x1SwapChainAttachedLaterOnTheUiThread) {
  TestPanel& p = Panel();
  // Width and height are still 1, so the swap chain is 1 x 1.
  p.Initialize();
  ASSERT_NE(p.device, nullptr);
  ASSERT_NE(p.context, nullptr);
  ASSERT_NE(p.d2dDevice, nullptr);
  ASSERT_NE(p.d2dContext, nullptr);
  ASSERT_NE(p.swapChain, nullptr);
  EXPECT_EQ(calls->deviceCreations, 1);
  EXPECT_EQ(calls->sizeCreations, 1);

  const DXGI_SWAP_CHAIN_DESC1 desc = p.SwapChainDesc();
  EXPECT_EQ(desc.Width, 1u);
  EXPECT_EQ(desc.Height, 1u);
  EXPECT_EQ(desc.Format, DXGI_FORMAT_B8G8R8A8_UNORM);
  EXPECT_EQ(desc.BufferCount, 2u);
  EXPECT_EQ(desc.BufferUsage, DXGI_USAGE_RENDER_TARGET_OUTPUT);
  EXPECT_EQ(desc.SwapEffect, DXGI_SWAP_EFFECT_FLIP_SEQUENTIAL);
  EXPECT_EQ(desc.Scaling, DXGI_SCALING_STRETCH);
  EXPECT_EQ(desc.AlphaMode, DXGI_ALPHA_MODE_UNSPECIFIED);
  EXPECT_EQ(p.renderTargetWidth, 1.0f);
  EXPECT_EQ(p.renderTargetHeight, 1.0f);

  DXGI_MATRIX_3X2_F transform{};
  ASSERT_EQ(p.swapChain->GetMatrixTransform(&transform), S_OK);
  EXPECT_EQ(
      (std::array<float, 6>{transform._11, transform._12, transform._21, transform._22, transform._31, transform._32}),
      (std::array<float, 6>{1, 0, 0, 1, 0, 0}));

  ComPtr<IDXGIDevice1> dxgiDevice;
  ASSERT_EQ(p.device.As(&dxgiDevice), S_OK);
  UINT latency = 0;
  ASSERT_EQ(dxgiDevice->GetMaximumFrameLatency(&latency), S_OK);
  // A maximum frame latency of 1 is expected on the device.
  EXPECT_EQ(latency, 1u);

  // Direct2D follows the swap chain: its target is a bitmap over back buffer 0.
  ComPtr<ID2D1Image> target;
  p.d2dContext->GetTarget(target.GetAddressOf());
  EXPECT_EQ(static_cast<void*>(target.Get()), static_cast<void*>(p.d2dTargetBitmap.Get()));
  EXPECT_EQ(p.d2dContext->GetTextAntialiasMode(), D2D1_TEXT_ANTIALIAS_MODE_GRAYSCALE);
  EXPECT_EQ(p.d2dTargetBitmap->GetOptions(), D2D1_BITMAP_OPTIONS_TARGET | D2D1_BITMAP_OPTIONS_CANNOT_DRAW);
  EXPECT_EQ(p.d2dTargetBitmap->GetPixelFormat().format, DXGI_FORMAT_B8G8R8A8_UNORM);
  EXPECT_EQ(p.d2dTargetBitmap->GetPixelFormat().alphaMode, D2D1_ALPHA_MODE_PREMULTIPLIED);
  float dpiX = 0, dpiY = 0;
  p.d2dTargetBitmap->GetDpi(&dpiX, &dpiY);
  // Both are 96, the Direct2D default.
  EXPECT_EQ(dpiX, 96.0f);
  EXPECT_EQ(dpiY, 96.0f);

  // The attachment is queued, not done in place.
  EXPECT_EQ(p.AttachedSwapChain(), nullptr);
  uitest::ProcessPendingEvents();
  EXPECT_EQ(p.AttachedSwapChain(), p.swapChain.Get());
}

TEST_F(DirectXPanelBaseTest, SizeChangesClampToOnePixelAndResizeTheSameSwapChain) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    ui::Size change;
    float storedWidth, storedHeight;
    UINT bufferWidth, bufferHeight;
  };
  // Sizes below 1, zero, negative or NaN are stored as 1; the buffer truncates the stored size, so
  // 800.7 gives 800.
  const Case cases[] = {
      {"fractional and below one", {800.7f, 0.5f}, 800.7f, 1.0f, 800, 1},
      {"zero", {0.0f, 0.0f}, 1.0f, 1.0f, 1, 1},
      {"negative", {-5.0f, 240.0f}, 1.0f, 240.0f, 1, 240},
      {"not a number", {nan, 300.0f}, 1.0f, 300.0f, 1, 300},
      {"whole", {640.0f, 480.0f}, 640.0f, 480.0f, 640, 480},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    panel.reset();
    *calls = {};
    TestPanel& p = Panel();
    p.Initialize();
    p.RaiseSize(320.0f, 200.0f);  // start from a size every case differs from
    ComPtr<IDXGISwapChain2> before = p.swapChain;
    const int creations = calls->sizeCreations;

    p.RaiseSize(c.change.Width, c.change.Height);
    EXPECT_EQ(p.width, c.storedWidth);
    EXPECT_EQ(p.height, c.storedHeight);
    // Exactly one size-dependent creation, on the same swap chain: its buffers are resized, not
    // recreated.
    EXPECT_EQ(calls->sizeCreations, creations + 1);
    EXPECT_EQ(p.swapChain, before);
    const DXGI_SWAP_CHAIN_DESC1 desc = p.SwapChainDesc();
    EXPECT_EQ(desc.Width, c.bufferWidth);
    EXPECT_EQ(desc.Height, c.bufferHeight);
    EXPECT_EQ(desc.BufferCount, 2u);
  }
}

// The handler compares the requested size with the stored one and returns before taking the lock
// when they are equal.
TEST_F(DirectXPanelBaseTest, SizeChangeToTheStoredSizeTakesNoLockAndRecreatesNothing) {
  TestPanel& p = Panel();
  p.Initialize();
  p.RaiseSize(800.7f, 1.0f);
  const int creations = calls->sizeCreations;
  {
    // The lock is not reentrant: a handler that took it here would raise.
    concurrency::critical_section::scoped_lock lock(p.criticalSection);
    // The test holds the lock on this thread, so this passes only if the handler leaves the lock
    // alone.
    EXPECT_NO_THROW(p.RaiseSize(800.7f, 1.0f));
    EXPECT_EQ(calls->sizeCreations, creations);
    // A different size does take it.
    EXPECT_THROW(p.RaiseSize(801.0f, 1.0f), concurrency::improper_lock);
  }
  // Exact comparison: 0.5 is stored as 1, so asking for 0.5 again is a change.
  p.RaiseSize(800.7f, 0.5f);
  EXPECT_EQ(calls->sizeCreations, creations + 1);
}

TEST_F(DirectXPanelBaseTest, SizeChangeBeforeInitialisationIsKeptForTheFirstCreation) {
  TestPanel& p = Panel();
  // Stored as 300.5 x 1 with no device yet; the first creation uses it.
  p.RaiseSize(300.5f, 0.0f);
  EXPECT_EQ(calls->sizeCreations, 0);
  EXPECT_EQ(p.device, nullptr);
  EXPECT_EQ(p.width, 300.5f);
  EXPECT_EQ(p.height, 1.0f);

  p.Initialize();
  const DXGI_SWAP_CHAIN_DESC1 desc = p.SwapChainDesc();
  // The buffer truncates 300.5 to 300, while renderTargetWidth keeps the fraction.
  EXPECT_EQ(desc.Width, 300u);
  EXPECT_EQ(desc.Height, 1u);
  EXPECT_EQ(p.renderTargetWidth, 300.5f);
}

TEST_F(DirectXPanelBaseTest, SuspensionTrimsUnderTheLockWhileResumptionAndScaleChangesDoNothing) {
  TestPanel& p = Panel();
  ui::Application& application = ui::Application::Current();
  EXPECT_NO_THROW(application.RaiseSuspending());  // before initialisation: nothing to trim
  p.Initialize();
  // The test layer counts the Trim calls made on the device.
  const uint64_t trims = d3d11test::GetTrimCount(p.device.Get());
  application.RaiseSuspending();
  EXPECT_EQ(d3d11test::GetTrimCount(p.device.Get()), trims + 1);

  concurrency::critical_section::scoped_lock lock(p.criticalSection);
  // While the test holds the lock, suspending raises improper_lock and does not trim: the trim
  // happens under the lock.
  EXPECT_THROW(application.RaiseSuspending(), concurrency::improper_lock);
  EXPECT_EQ(d3d11test::GetTrimCount(p.device.Get()), trims + 1);

  ComPtr<IDXGISwapChain2> before = p.swapChain;
  const int creations = calls->sizeCreations;
  application.RaiseResuming();
  // Both handlers run, as the counters show, but recreate nothing and leave the scale at 1.
  p.CompositionScaleChanged.Raise(p, ui::EventArgs{});
  EXPECT_EQ(calls->resumptions, 1);
  EXPECT_EQ(calls->scaleChanges, 1);
  EXPECT_EQ(p.swapChain, before);
  EXPECT_EQ(calls->sizeCreations, creations);
  EXPECT_EQ(p.compositionScaleX, 1.0f);
  EXPECT_EQ(d3d11test::GetTrimCount(p.device.Get()), trims + 1);
}

TEST_F(DirectXPanelBaseTest, PresentedFrameReachesThePanelWidget) {
  TestPanel& p = Panel();
  // Widget and stored size agree, so the swap chain and the widget are both 32 x 16.
  p.resize(32, 16);
  p.RaiseSize(32.0f, 16.0f);
  p.Initialize();
  uitest::ProcessPendingEvents();
  ASSERT_EQ(p.AttachedSwapChain(), p.swapChain.Get());

  p.DrawAndPresent(0.0f, 1.0f, 0.0f);
  EXPECT_EQ(p.FrameCount(), 1u);
  // The last presented frame, read back from the attached swap chain.
  const QImage frame = p.Frame();
  ASSERT_EQ(frame.size(), QSize(32, 16));
  EXPECT_EQ(frame.pixel(0, 0), qRgb(0, 255, 0));
  EXPECT_EQ(frame.pixel(31, 15), qRgb(0, 255, 0));
  uitest::ProcessPendingEvents();
  // After the queued paint runs, the widget's own picture shows the presented colour.
  const QImage painted = p.grab().toImage();
  EXPECT_EQ(painted.pixel(painted.width() / 2, painted.height() / 2), qRgb(0, 255, 0));
}

TEST_F(DirectXPanelBaseTest, DeviceLostOnPresentOrResizeRebuildsOnceWithoutRaising) {
  struct Case {
    const char* name;
    HRESULT code;
    bool onResize;
  };
  const Case cases[] = {
      {"present, removed", DXGI_ERROR_DEVICE_REMOVED, false},
      {"present, reset", DXGI_ERROR_DEVICE_RESET, false},
      {"resize, removed", DXGI_ERROR_DEVICE_REMOVED, true},
      {"resize, reset", DXGI_ERROR_DEVICE_RESET, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    panel.reset();
    // Attachments queued by the previous case are handled before its panel's successor is built.
    uitest::ProcessPendingEvents();
    *calls = {};
    TestPanel& p = Panel();
    p.RaiseSize(64.0f, 32.0f);
    p.Initialize();
    uitest::ProcessPendingEvents();
    // Held so the new objects cannot take the old ones' addresses.
    const ComPtr<IDXGISwapChain2> oldSwapChain = p.swapChain;
    const ComPtr<ID3D11Device1> oldDevice = p.device;

    // The chosen call, present or resize, returns the loss code; the rebuild's later presents
    // succeed.
    d3d11test::InjectSwapChainFailure(c.code);
    if (c.onResize) {
      EXPECT_NO_THROW(p.RaiseSize(128.0f, 96.0f));
    } else {
      EXPECT_NO_THROW(p.DrawAndPresent(1.0f, 0.0f, 0.0f));
    }
    EXPECT_EQ(calls->deviceLosses, 1);
    EXPECT_EQ(calls->deviceCreations, 2);
    // The rebuild began from a panel marked not ready, with nothing left of the lost swap chain.
    EXPECT_EQ(calls->deviceCreationEntries, (std::vector<Calls::Entry>{{false, false, false}, {false, false, false}}));
    EXPECT_TRUE(p.loadingComplete);  // set again by the derived device creation
    ASSERT_NE(p.swapChain, nullptr);
    EXPECT_NE(p.swapChain, oldSwapChain);
    EXPECT_NE(p.device, oldDevice);
    EXPECT_NE(p.d2dTargetBitmap, nullptr);
    const DXGI_SWAP_CHAIN_DESC1 desc = p.SwapChainDesc();
    // After a loss during a resize, the rebuild uses the newly requested size.
    EXPECT_EQ(desc.Width, c.onResize ? 128u : 64u);
    EXPECT_EQ(desc.Height, c.onResize ? 96u : 32u);

    // The new swap chain is attached on the UI thread and its frames arrive.
    EXPECT_EQ(p.AttachedSwapChain(), oldSwapChain.Get());
    uitest::ProcessPendingEvents();
    EXPECT_EQ(p.AttachedSwapChain(), p.swapChain.Get());
    const uint64_t frames = p.FrameCount();
    p.DrawAndPresent(0.0f, 0.0f, 1.0f);
    EXPECT_EQ(p.FrameCount(), frames + 1);
    EXPECT_EQ(p.Frame().pixel(0, 0), qRgb(0, 0, 255));
    EXPECT_EQ(calls->deviceLosses, 1);
  }
}

TEST_F(DirectXPanelBaseTest, PresentAcceptsSuccessCodesAndRaisesOtherFailures) {
  TestPanel& p = Panel();
  p.Initialize();
  const ComPtr<IDXGISwapChain2> swapChain = p.swapChain;

  // DXGI_STATUS_OCCLUDED is a success code, so present does not raise.
  d3d11test::InjectSwapChainFailure(DXGI_STATUS_OCCLUDED);
  EXPECT_NO_THROW(p.DrawAndPresent(0.0f, 0.0f, 0.0f));

  // An error that is not a device loss is raised as an HResultError, with no rebuild.
  d3d11test::InjectSwapChainFailure(DXGI_ERROR_INVALID_CALL);
  try {
    p.DrawAndPresent(0.0f, 0.0f, 0.0f);
    ADD_FAILURE() << "no exception";
  } catch (const HResultError& error) {
    EXPECT_EQ(error.Code(), DXGI_ERROR_INVALID_CALL);
  }

  d3d11test::InjectSwapChainFailure(DXGI_ERROR_INVALID_CALL);
  try {
    p.RaiseSize(50.0f, 50.0f);
    ADD_FAILURE() << "no exception";
  } catch (const HResultError& error) {
    EXPECT_EQ(error.Code(), DXGI_ERROR_INVALID_CALL);
  }
  EXPECT_EQ(calls->deviceLosses, 0);
  EXPECT_EQ(p.swapChain, swapChain);
  // The lock was released on the failing path: the next change goes through.
  EXPECT_NO_THROW(p.RaiseSize(60.0f, 60.0f));
  // The resize to 60 x 60 took effect on the same swap chain.
  EXPECT_EQ(p.SwapChainDesc().Width, 60u);
}

// A swap chain in front of the real one that keeps what each present was given.
class RecordingSwapChain final : public IDXGISwapChain2 {
 public:
  struct PresentCall {
    UINT syncInterval;
    UINT flags;
    // Present has no parameter struct, so its calls always record false here.
    bool plainParameters;  // given, with no dirty rectangles, scroll rectangle or offset
  };

  explicit RecordingSwapChain(ComPtr<IDXGISwapChain2> inner) : inner(std::move(inner)) {}

  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    // The recorder answers for every swap-chain interface itself, so a panel that queries any of
    // them keeps calling through it; any other interface comes from the inner swap chain.
    if (riid == __uuidof(IUnknown) || riid == __uuidof(IDXGIObject) || riid == __uuidof(IDXGIDeviceSubObject) ||
        riid == __uuidof(IDXGISwapChain) || riid == __uuidof(IDXGISwapChain1) || riid == __uuidof(IDXGISwapChain2)) {
      *object = static_cast<IDXGISwapChain2*>(this);
      AddRef();
      return S_OK;
    }
    return inner->QueryInterface(riid, object);
  }
  // The count starts at 1; the test adopts that reference with Attach, without an AddRef.
  ULONG AddRef() override { return ++references; }
  ULONG Release() override {
    const ULONG left = --references;
    // The destructor is private, so Release is the only way to destroy the recorder.
    if (left == 0) delete this;
    return left;
  }
  HRESULT GetParent(REFIID riid, void** parent) override { return inner->GetParent(riid, parent); }
  HRESULT GetDevice(REFIID riid, void** device) override { return inner->GetDevice(riid, device); }
  HRESULT Present(UINT syncInterval, UINT flags) override {
    calls.push_back({syncInterval, flags, false});
    return inner->Present(syncInterval, flags);
  }
  HRESULT GetBuffer(UINT index, REFIID riid, void** surface) override { return inner->GetBuffer(index, riid, surface); }
  HRESULT ResizeBuffers(UINT count, UINT width, UINT height, DXGI_FORMAT format, UINT flags) override {
    return inner->ResizeBuffers(count, width, height, format, flags);
  }
  HRESULT GetDesc1(DXGI_SWAP_CHAIN_DESC1* desc) override { return inner->GetDesc1(desc); }
  HRESULT Present1(UINT syncInterval, UINT flags, const DXGI_PRESENT_PARAMETERS* parameters) override {
    // Plain means parameters are given and no dirty rectangle, scroll rectangle or scroll offset
    // is set.
    const bool plain = parameters && parameters->DirtyRectsCount == 0 && !parameters->pDirtyRects &&
                       !parameters->pScrollRect && !parameters->pScrollOffset;
    calls.push_back({syncInterval, flags, plain});
    return inner->Present1(syncInterval, flags, parameters);
  }
  HRESULT SetMatrixTransform(const DXGI_MATRIX_3X2_F* matrix) override { return inner->SetMatrixTransform(matrix); }
  HRESULT GetMatrixTransform(DXGI_MATRIX_3X2_F* matrix) override { return inner->GetMatrixTransform(matrix); }

  std::vector<PresentCall> calls;

 private:
  ~RecordingSwapChain() = default;
  std::atomic<ULONG> references{1};
  // Every call not recorded is passed straight on to the real swap chain.
  ComPtr<IDXGISwapChain2> inner;
};

TEST_F(DirectXPanelBaseTest, PresentWaitsForOneVerticalBlankWithPlainParameters) {
  TestPanel& p = Panel();
  p.Initialize();
  ComPtr<RecordingSwapChain> recorder;
  recorder.Attach(new RecordingSwapChain(p.swapChain));
  // The panel now presents through the recorder; the recorder keeps the real swap chain alive.
  p.swapChain = recorder;
  p.DrawAndPresent(0.0f, 0.0f, 0.0f);
  p.DrawAndPresent(1.0f, 1.0f, 1.0f);
  ASSERT_EQ(recorder->calls.size(), 2u);
  for (const RecordingSwapChain::PresentCall& call : recorder->calls) {
    // Each present waits for one vertical blank, with no flags.
    EXPECT_EQ(call.syncInterval, 1u);
    EXPECT_EQ(call.flags, 0u);
    EXPECT_TRUE(call.plainParameters);
  }
}

TEST_F(DirectXPanelBaseTest, EventsAfterThePanelIsDestroyedReachNobody) {
  TestPanel& p = Panel();
  // The handlers are counted while the panel exists: one suspension.
  p.Initialize();  // queues an attachment that will find the panel gone
  ui::Application::Current().RaiseSuspending();
  EXPECT_EQ(calls->suspensions, 1);

  panel.reset();
  // After the panel is destroyed, suspend, resume and the queued attachment run with no handler of
  // it, so the counters stay unchanged.
  ui::Application::Current().RaiseSuspending();
  ui::Application::Current().RaiseResuming();
  uitest::ProcessPendingEvents();
  EXPECT_EQ(calls->suspensions, 1);
  EXPECT_EQ(calls->resumptions, 0);
}

}  // namespace
