// Change flags, overlapping requests, device loss and the error paths of a run.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>

#include "ImageFileHelpers.h"
#include "LayerMessages.h"
#include "PanelTestSupport.h"
#include "colormaps/ColorMap.h"
#include "platform/d3d11/Testing.h"

namespace enginetest {
namespace {

using namespace Lumivex;

// Each wide character is converted to a char on its own, so only characters that fit in a char
// print as written; it serves only failure messages.
std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// Walks the flag set by index and returns the raised ones in ascending index order, so a case's
// expected list must be written in that same order to compare equal.
std::vector<ParameterFlag> RaisedFlags(const TestPanel& panel) {
  const ParameterFlags flags = panel.changes.Flags();
  std::vector<ParameterFlag> raised;
  for (size_t i = 0; i < flags.size(); ++i) {
    if (flags[i]) raised.push_back(static_cast<ParameterFlag>(i));
  }
  return raised;
}

// Each case checks two flags: the value's own flag and the flag of its group. Setting the same map
// pointer again raises nothing, while a distinct map with the same stops and name still raises
// both flags.
TEST_F(PanelTest, EachSnapshotValueRaisesItsOwnFlagAndItsGroup) {
  // Without an image the run changes no flag, so the copy's effect stays visible.
  auto panel = std::make_unique<TestPanel>();
  // map and twin hold identical stops and names but are separate objects; the "same map" and
  // "equal map" cases need exactly that difference.
  const auto map = std::make_shared<ColorMap>(std::vector<ColorMapStop>{{0, 0, 0, 1}, {1, 1, 1, 1}}, L"grey");
  const auto twin = std::make_shared<ColorMap>(std::vector<ColorMapStop>{{0, 0, 0, 1}, {1, 1, 1, 1}}, L"grey");
  // A quiet NaN compares unequal to itself, which the two NaN cases below rely on.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // what labels a failure, change edits the fresh snapshot, and raised lists the expected flags in
  // ascending enumeration order.
  struct Case {
    const char* what;
    std::function<void(ParametersView&)> change;
    std::vector<ParameterFlag> raised;
  };
  const std::vector<Case> cases = {
      {"nothing", [](ParametersView&) {}, {}},
      {"gamma",
       [](ParametersView& p) { p.Output()->GammaCorrection(true); },
       {kOutputChanged, kGammaCorrectionChanged}},
      {"stage",
       [](ParametersView& p) { p.Output()->DisplayOutput(DisplayOutputId::Glare); },
       {kOutputChanged, kDisplayOutputChanged}},
      {"intermediate",
       [](ParametersView& p) { p.Output()->ShowIntermediateResults(true); },
       {kOutputChanged, kShowIntermediateResultsChanged}},
      {"intensity",
       [](ParametersView& p) { p.Output()->GlareIntensity(2.0f); },
       {kOutputChanged, kGlareIntensityChanged}},
      {"inverse gamma",
       [](ParametersView& p) { p.Output()->InverseOutputGamma(true); },
       {kOutputChanged, kInverseOutputGammaChanged}},
      {"map",
       [map](ParametersView& p) { p.Output()->SelectedColorMap(map); },
       {kOutputChanged, kSelectedColorMapChanged}},
      {"same map", [map](ParametersView& p) { p.Output()->SelectedColorMap(map); }, {}},
      {"equal map",
       [twin](ParametersView& p) { p.Output()->SelectedColorMap(twin); },
       {kOutputChanged, kSelectedColorMapChanged}},
      {"no map",
       [](ParametersView& p) { p.Output()->SelectedColorMap(nullptr); },
       {kOutputChanged, kSelectedColorMapChanged}},
      {"reversed",
       [](ParametersView& p) { p.Output()->ColorMapReversed(true); },
       {kOutputChanged, kColorMapReversedChanged}},
      {"from", [](ParametersView& p) { p.Glare()->WavelengthFrom(400.0f); }, {kGlareChanged, kWavelengthChanged}},
      {"to", [](ParametersView& p) { p.Glare()->WavelengthTo(700.0f); }, {kGlareChanged, kWavelengthChanged}},
      {"blob", [](ParametersView& p) { p.Blob()->BlobThreshold(0.2f); }, {kBlobChanged, kBlobThresholdChanged}},
      {"light", [](ParametersView& p) { p.Blob()->LightThreshold(0.8f); }, {kBlobChanged, kLightThresholdChanged}},
      {"contrast",
       [](ParametersView& p) { p.Mantiuk06()->ContrastFactor(0.5f); },
       {kMantiuk06Changed, kContrastFactorChanged}},
      // A stored NaN differs from every later value, itself included.
      {"NaN intensity",
       [nan](ParametersView& p) { p.Output()->GlareIntensity(nan); },
       {kOutputChanged, kGlareIntensityChanged}},
      {"NaN intensity again",
       [nan](ParametersView& p) { p.Output()->GlareIntensity(nan); },
       {kOutputChanged, kGlareIntensityChanged}},
  };
  // Each case starts from the values the case before it left.
  auto parameters = MakeParameters();
  // A first run with the default snapshot gives the panel copied values to compare against, so the
  // "nothing" case then expects an empty list.
  Await(panel->ProcessAsync(parameters));
  for (const Case& c : cases) {
    // Flags are cleared before each case so only the flags of that case's change remain to be
    // checked.
    panel->ClearAllFlags();
    auto next = MakeParameters();
    // Every value of the previous snapshot is carried over; one left out would fall back to its
    // default and raise flags the case does not expect.
    next->Output()->GammaCorrection(parameters->Output()->GammaCorrection());
    next->Output()->DisplayOutput(parameters->Output()->DisplayOutput());
    next->Output()->ShowIntermediateResults(parameters->Output()->ShowIntermediateResults());
    next->Output()->GlareIntensity(parameters->Output()->GlareIntensity());
    next->Output()->InverseOutputGamma(parameters->Output()->InverseOutputGamma());
    // The same shared pointer is passed on, so the "same map" case really compares one object with
    // itself.
    next->Output()->SelectedColorMap(parameters->Output()->SelectedColorMap());
    next->Output()->ColorMapReversed(parameters->Output()->ColorMapReversed());
    next->Glare()->WavelengthFrom(parameters->Glare()->WavelengthFrom());
    next->Glare()->WavelengthTo(parameters->Glare()->WavelengthTo());
    next->Blob()->BlobThreshold(parameters->Blob()->BlobThreshold());
    next->Blob()->LightThreshold(parameters->Blob()->LightThreshold());
    next->Mantiuk06()->ContrastFactor(parameters->Mantiuk06()->ContrastFactor());
    c.change(*next);
    // With no image loaded the run returns false, but the copy of the snapshot and its flags has
    // already been made.
    EXPECT_FALSE(Await(panel->ProcessAsync(next)));
    // c.what names the failing case in the message.
    EXPECT_EQ(RaisedFlags(*panel), c.raised) << c.what;
    // The changed snapshot becomes the baseline, so later cases compare against it.
    parameters = next;
  }
  // The "no map" case set a null map, and no later case changed the map, so the panel's copy stays
  // null.
  EXPECT_EQ(panel->outputParameters.selectedColorMap, nullptr);
  // wavelengthTo was set in the "to" case; it still holds afterwards only because each later case
  // carried it over.
  EXPECT_EQ(panel->glareParameters.wavelengthTo, 700.0f);
}

TEST_F(PanelTest, ARequestWithoutAllGroupsIsRefused) {
  auto panel = std::make_unique<TestPanel>();
  auto parameters = MakeParameters();
  // Removing one group makes ProcessAsync throw at the call itself, before any operation is
  // returned; a null request throws the same way.
  parameters->Blob(nullptr);
  EXPECT_THROW(panel->ProcessAsync(parameters), HResultError);
  EXPECT_THROW(panel->ProcessAsync(nullptr), HResultError);
}

// Holds a run's worker at its "StatusDisplayingString" report (made without
// the panel lock) until the test opens the gate.
class DisplayGate {
 public:
  // A test that stops early must neither leave the run held nor end the gate
  // before the run that calls it.
  ~DisplayGate() {
    // Opens first so a run held in the handler can continue; otherwise the wait below would never
    // end.
    Open();
    // Waits until the run has left Started, so the handler never uses this gate after it is
    // destroyed; a gate that was never attached holds a null operation and skips the wait.
    if (operation) ProcessUiUntil([&] { return operation.Status() != Windows::Foundation::AsyncStatus::Started; });
  }
  // Must be called right after ProcessAsync; the handler captures this, so the gate has to outlive
  // the run, which the destructor ensures.
  void Attach(const ProcessingOperation& op) {
    operation = op;
    // Reports with any other status pass straight through.
    op.Progress([this](ProcessingOperation, const UpdateProgress& progress) {
      if (progress.Status != L"StatusDisplayingString") return;
      // A report that arrives off the worker pool is treated as one delivered before attaching. It
      // is recorded as a failure instead of being held, because blocking the test's own thread
      // would leave nothing able to call Open.
      if (!Windows::Foundation::IsWorkerPoolThread()) {
        ADD_FAILURE() << "the run reached the presentation before its progress handler was attached";
        return;
      }
      // held and open share one mutex and one condition variable: the worker first announces it is
      // held, then waits on the same variable until Open sets open.
      std::unique_lock lock(mutex);
      held = true;
      changed.notify_all();
      changed.wait(lock, [&] { return open; });
    });
  }
  // Pumps the UI through ProcessUiUntil instead of blocking on the condition variable, and returns
  // whatever ProcessUiUntil returns.
  bool WaitHeld() {
    return ProcessUiUntil([&] {
      std::lock_guard lock(mutex);
      return held;
    });
  }
  // Calling it twice has the same effect as once, so the test may open the gate and the destructor
  // may open it again.
  void Open() {
    std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }

 private:
  // Stays default-constructed until Attach.
  ProcessingOperation operation;
  std::mutex mutex;
  std::condition_variable changed;
  // Both flags are read and written only under mutex.
  bool held = false;
  bool open = false;
};

TEST_F(PanelTest, AChangeMadeWhileARunWorksSurvivesThatRun) {
  auto panel = MakeReadyPanel();
  ASSERT_TRUE(Open(*panel, SmallSamplePath()));

  // The first run (slow: it computes the statistics) is held before it clears
  // the flags while the second request copies a new contrast factor; the
  // second run (made slow the same way) ends only after the first has.
  auto firstParameters = MakeParameters();
  // This value differs from the one the ready panel holds, so the first run has a change to clear.
  firstParameters->Mantiuk06()->ContrastFactor(0.5f);
  DisplayGate firstGate;
  auto first = panel->ProcessAsync(firstParameters);
  firstGate.Attach(first);
  // If the run never reaches the held status, the test stops here, and the gate's destructor still
  // waits for the run.
  ASSERT_TRUE(firstGate.WaitHeld());

  {
    // imageDetails is guarded by detailsLock; marking it invalid makes the second run compute the
    // statistics again.
    std::lock_guard guard(panel->detailsLock);
    panel->imageDetails.valid = false;
  }
  auto secondParameters = MakeParameters();
  secondParameters->Mantiuk06()->ContrastFactor(0.6f);
  DisplayGate secondGate;
  // This copy happens while the first run is held, so it raises contrastFactorChanged again before
  // the first run clears its flags.
  auto second = panel->ProcessAsync(secondParameters);
  secondGate.Attach(second);
  firstGate.Open();
  EXPECT_TRUE(Await(first));
  // The second run is still held before its own clearing, so this flag can only come from the
  // second request's copy.
  EXPECT_TRUE(panel->mantiuk06Parameters.contrastFactorChanged) << "the first run cleared a later change";
  ASSERT_TRUE(secondGate.WaitHeld());
  secondGate.Open();
  EXPECT_TRUE(Await(second));

  const std::vector<std::wstring> log = LogMessages(*panel);
  // The last line belongs to the second run, and "(changed)" shows that it saw the flag the first
  // run left raised.
  EXPECT_NE(log.back().find(L"Contrast factor = 0.60 (changed)"), std::wstring::npos) << Narrow(log.back());
  // The second run cleared its own flag once it finished.
  EXPECT_FALSE(panel->mantiuk06Parameters.contrastFactorChanged);
}

TEST_F(PanelTest, RequestsMadeWhileAStageHoldsTheLockDoNotWaitAndTheNewestWins) {
  auto panel = MakeReadyPanel();
  ASSERT_TRUE(Open(*panel, SmallSamplePath()));
  // A completed run first gives the panel a known contrast factor, which is saved below as before.
  ASSERT_TRUE(Await(panel->ProcessAsync(MakeParameters())));
  const float before = panel->mantiuk06Parameters.contrastFactor;

  // A stage's hold on the lock, on another thread. It lets go once both
  // requests have returned; should a request wait for the lock instead, the
  // hold ends on its own after a minute and the request copies in place,
  // which the check below reports.
  std::mutex mutex;
  std::condition_variable changed;
  bool held = false, returned = false;
  std::thread stage([&] {
    panel->criticalSection.lock();
    std::unique_lock lock(mutex);
    held = true;
    changed.notify_all();
    changed.wait_for(lock, std::chrono::minutes(1), [&] { return returned; });
    panel->criticalSection.unlock();
  });
  {
    std::unique_lock lock(mutex);
    // The requests are made only after the other thread holds the lock.
    changed.wait(lock, [&] { return held; });
  }
  auto older = MakeParameters();
  older->Mantiuk06()->ContrastFactor(0.55f);
  auto newer = MakeParameters();
  newer->Mantiuk06()->ContrastFactor(0.65f);
  // Both requests must return while the lock is still held; their copies are left to the runs.
  auto first = panel->ProcessAsync(older);
  auto second = panel->ProcessAsync(newer);
  const float whileHeld = panel->mantiuk06Parameters.contrastFactor;  // writers need the lock
  {
    std::lock_guard lock(mutex);
    returned = true;
    changed.notify_all();
  }
  // The thread is joined before its captured locals go out of scope.
  stage.join();
  EXPECT_EQ(whileHeld, before) << "a request waited for the lock to copy its parameters";

  // Whichever run starts first copies the newer snapshot; the older is dropped.
  EXPECT_TRUE(Await(first));
  EXPECT_TRUE(Await(second));
  EXPECT_EQ(panel->mantiuk06Parameters.contrastFactor, 0.65f);
  bool copiedOlder = false;
  // Any log line showing 0.55 would mean the older snapshot was copied at some point.
  for (const std::wstring& line : LogMessages(*panel))
    copiedOlder |= line.find(L"Contrast factor = 0.55") != std::wstring::npos;
  EXPECT_FALSE(copiedOlder) << "the older snapshot was copied after the newer one";

  // With the lock free the copy is made at once, as before.
  auto free = MakeParameters();
  free->Mantiuk06()->ContrastFactor(0.45f);
  auto third = panel->ProcessAsync(free);
  // This is checked before awaiting, since the copy happens inside ProcessAsync when the lock is
  // free.
  EXPECT_EQ(panel->mantiuk06Parameters.contrastFactor, 0.45f);
  EXPECT_TRUE(Await(third));
}

TEST_F(PanelTest, DeviceLossDuringARunEndsItAndLeavesNoImage) {
  auto panel = MakeReadyPanel();
  ASSERT_TRUE(Open(*panel, SmallSamplePath()));
  auto parameters = MakeParameters();
  parameters->Output()->ShowIntermediateResults(true);  // the statistics stage presents too
  // The next swap chain call reports that the device was removed.
  d3d11test::InjectSwapChainFailure(DXGI_ERROR_DEVICE_REMOVED);
  ProgressLog progress;
  // Process still returns true; the failure appears only in the log and in the panel's state.
  EXPECT_TRUE(Process(*panel, parameters, &progress));
  const std::vector<std::wstring> log = LogMessages(*panel);
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[log.size() - 2], L"Device removed");
  EXPECT_EQ(log.back(), L"Started computation. An exception occurred");
  EXPECT_TRUE(panel->loadingComplete);
  EXPECT_FALSE(panel->imageLoaded);
  // The run stopped at the present that met the loss.
  EXPECT_EQ(progress.Reports().back().LoadingProgress, 12.5);
  // The flags of the failed run stay raised.
  EXPECT_TRUE(panel->mantiuk06Parameters.contrastFactorChanged);

  // No image survives the loss, so a run and a presentation both report false until the image is
  // opened again.
  EXPECT_FALSE(Process(*panel, MakeParameters()));
  EXPECT_FALSE(Await(panel->ShowResultWithGlareAsync(MakeParameters())));
  // Opening again works with the recovered device, and a full run then produces statistics.
  ASSERT_TRUE(Open(*panel, SmallSamplePath()));
  EXPECT_TRUE(Process(*panel, MakeParameters()));
  EXPECT_NE(LogMessages(*panel).back().find(L"Started computation. Parameters: "), std::wstring::npos);
  EXPECT_NE(panel->GetImageDetailsView(), nullptr);
}

TEST_F(PanelTest, ADeviceLostAtSubmitIsMetAtTheNextPresentAndRecoveredFrom) {
  auto panel = MakeReadyPanel();
  ASSERT_TRUE(Open(*panel, SmallSamplePath()));
  auto parameters = MakeParameters();
  parameters->Output()->ShowIntermediateResults(true);  // the statistics stage presents too
  // The lost device is kept so its removal reason can be read after recovery has replaced
  // panel->device.
  const Microsoft::WRL::ComPtr<ID3D11Device1> lostDevice = panel->device;
  // Created before the failure is injected so it collects the layer message the loss produces.
  gputest::ExpectLayerMessages expected;
  constexpr int32_t kDeviceLost = -4;  // VK_ERROR_DEVICE_LOST
  d3d11test::InjectVulkanResult(d3d11test::VulkanCall::QueueSubmit, kDeviceLost);
  EXPECT_TRUE(Process(*panel, parameters));
  EXPECT_TRUE(expected.Contains("vkQueueSubmit returned VK_ERROR_DEVICE_LOST: the device is removed"));
  EXPECT_EQ(lostDevice->GetDeviceRemovedReason(), DXGI_ERROR_DEVICE_REMOVED);
  const std::vector<std::wstring> log = LogMessages(*panel);
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[log.size() - 2], L"Device removed");
  EXPECT_EQ(log.back(), L"Started computation. An exception occurred");
  EXPECT_TRUE(panel->loadingComplete);
  EXPECT_FALSE(panel->imageLoaded);
  EXPECT_NE(panel->device, lostDevice) << "recovery made a new device";
  EXPECT_EQ(panel->device->GetDeviceRemovedReason(), S_OK);

  ASSERT_TRUE(Open(*panel, SmallSamplePath()));
  EXPECT_TRUE(Process(*panel, MakeParameters()));
  EXPECT_NE(LogMessages(*panel).back().find(L"Started computation. Parameters: "), std::wstring::npos);
  EXPECT_NE(panel->GetImageDetailsView(), nullptr);
  // Only one layer message appears across both runs and the reopen.
  EXPECT_EQ(expected.Lines().size(), 1u) << "the removal is announced once";
}

TEST_F(PanelTest, AOnePixelImageFailsItsStatisticsCleanly) {
  auto panel = MakeReadyPanel();
  const auto onePixel = root / "files" / "one.hdr";
  // One RGBA texel.
  WriteFloatImage(onePixel, 1, 1, {0.5f, 0.25f, 1.0f, 1.0f});
  ASSERT_TRUE(Open(*panel, onePixel));
  // The glare and aperture textures are expected to be 2 wide even for a 1-pixel image.
  EXPECT_EQ(panel->glareTexture.GetWidth(), 2u);
  EXPECT_EQ(panel->apertureTexture.GetWidth(), 2u);
  // A second run checks that the failed statistics leave nothing that changes a later attempt.
  for (int run = 0; run < 2; ++run) {
    EXPECT_TRUE(Process(*panel, MakeParameters()));
    EXPECT_EQ(LogMessages(*panel).back(), L"Started computation. An exception occurred");
    EXPECT_EQ(panel->GetImageDetailsView(), nullptr);
  }
  // Two pixels make one reduction level, and statistics.
  const auto twoPixels = root / "files" / "two.hdr";
  // Two RGBA texels: (0.5, 0.25, 1.0) and (1.5, 0.75, 0.0).
  WriteFloatImage(twoPixels, 2, 1, {0.5f, 0.25f, 1.0f, 1.0f, 1.5f, 0.75f, 0.0f, 1.0f});
  ASSERT_TRUE(Open(*panel, twoPixels));
  EXPECT_TRUE(Process(*panel, MakeParameters()));
  const auto view = panel->GetImageDetailsView();
  ASSERT_NE(view, nullptr);
  // The maximum red, 1.5, comes from the second texel.
  EXPECT_EQ(view->MaxRed()->Red(), 1.5f);
  // The minimum blue, 0.0, also comes from the second texel.
  EXPECT_EQ(view->MinBlue()->Blue(), 0.0f);
  // The average green is (0.25 + 0.75) / 2 = 0.5.
  EXPECT_FLOAT_EQ(view->AverageColor()->Green(), 0.5f);
}

TEST_F(PanelTest, AnOpenWaitsForTheInitialisationOrFailsWithoutIt) {
  {
    // This panel is never initialised: the open fails, logs the load error and leaves no temporary
    // files.
    auto panel = std::make_unique<TestPanel>();
    EXPECT_FALSE(Open(*panel, SmallSamplePath()));
    EXPECT_EQ(LogMessages(*panel).back(), L"An error occurred while trying to load an image");
    EXPECT_TRUE(TemporaryFiles().empty());
  }
  auto panel = std::make_unique<TestPanel>();
  // Initialisation is started but not awaited, so the open below has to wait for it.
  auto initialisation = panel->InitializeAsync();
  EXPECT_TRUE(Open(*panel, SmallSamplePath()));
  // Awaited so the operation ends before the panel is destroyed.
  Await(initialisation);
  EXPECT_EQ(LogMessages(*panel).back(), L"Loaded image \"studio.hdr\"");
  EXPECT_TRUE(Process(*panel, MakeParameters()));
}

TEST_F(PanelTest, ImageTexturesThatCannotBeMadeLeaveThePreviousImage) {
  auto panel = MakeReadyPanel();
  ASSERT_TRUE(Open(*panel, SmallSamplePath()));
  ASSERT_TRUE(Process(*panel, MakeParameters()));
  const size_t lines = LogMessages(*panel).size();

  // An image larger than any texture the device can hold.
  TestPanel::PendingImage huge;
  // A 20000 by 20000 image of 16-byte RGBA float texels.
  huge.details.Set(L"huge.hdr", L".hdr", 20000, 20000, DXGI_FORMAT_R32G32B32A32_FLOAT);
  // The failure is thrown straight out of OnImageLoaded, and it adds exactly one log line.
  EXPECT_THROW(panel->OnImageLoaded(S_OK, huge), HResultError);
  const std::vector<std::wstring> log = LogMessages(*panel);
  ASSERT_EQ(log.size(), lines + 1);
  EXPECT_EQ(log.back(), L"An error occurred while trying to load an image");
  // The 128-wide sample image and its textures remain loaded.
  EXPECT_EQ(panel->imageDetails.width, 128u);
  EXPECT_EQ(panel->inputTexture.GetWidth(), 128u);
  EXPECT_TRUE(panel->imageLoaded);
  EXPECT_NE(panel->GetImageDetailsView(), nullptr);
  EXPECT_TRUE(Process(*panel, MakeParameters()));
  EXPECT_NE(LogMessages(*panel).back().find(L"Started computation. Parameters: "), std::wstring::npos);
}

}  // namespace
}  // namespace enginetest
