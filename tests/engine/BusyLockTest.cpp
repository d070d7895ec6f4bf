// Requests made while a stage holds the panel lock: they return at once, and
// what they do once the lock is free follows the newest request made before.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>

#include "Gate.h"
#include "ImageFileHelpers.h"
#include "LockHolder.h"
#include "PanelTestSupport.h"

namespace enginetest {
namespace {

using namespace Lumivex;

class BusyLockTest : public PickerPanelTest {};

TEST_F(BusyLockTest, ASaveWritesTheStageAskedForJustBeforeIt) {
  auto panel = MakeReadyPanel();
  const auto source = root / "files" / "gradient.hdr";
  WriteFloatImage(source, 16, 8, Gradient(16, 8, 4.0f));
  ASSERT_TRUE(Open(*panel, source));
  ASSERT_TRUE(Process(*panel, MakeParameters()));  // shows the input

  // With gamma correction on the tone-mapped stage is saved as it is.
  auto toneMapped = MakeParameters();
  toneMapped->Output()->DisplayOutput(DisplayOutputId::TonemappedImage);
  toneMapped->Output()->GammaCorrection(true);
  const auto chosen = root / "files" / "saved.hdr";
  picker->Choose(chosen);
  // The run the request starts waits until the save has taken the lock and
  // prepared its texture: a run that took the lock first would apply the
  // request itself, and the save would then read the newest values whatever
  // it does.
  testsupport::Gate runStart;
  panel->runStartGate = runStart.Waiter();
  ProcessingOperation run;
  {
    testsupport::LockHolder stage(panel->criticalSection);
    run = panel->ProcessAsync(toneMapped);
    panel->SaveImage();
    ProcessUiUntil([] { return true; });
    EXPECT_TRUE(stage.Held()) << "the save waited for the lock";
  }
  // The picker is asked once the save's work under the lock is done.
  ProcessUiUntil([&] { return !picker->SaveRequests().empty(); });
  runStart.Open();
  ASSERT_TRUE(panel->saving);
  Await(panel->saving);
  EXPECT_TRUE(Await(run));

  ASSERT_FALSE(picker->SaveRequests().empty());
  EXPECT_EQ(picker->SaveRequests().back().suggestedFileName, L"gradient_tone-mapped");
  ASSERT_TRUE(std::filesystem::exists(chosen));
  uint32_t width = 0, height = 0;
  const std::vector<float> saved = ReadFloatImage(chosen, &width, &height);
  const std::vector<float> expected = ReadBack(*panel, panel->toneMappedTexture);
  ASSERT_EQ(width, 16u);
  ASSERT_EQ(height, 8u);
  ASSERT_EQ(saved.size(), expected.size());
  for (size_t i = 0; i < saved.size(); i += 4) {
    // RGBE keeps each channel to 1/256 of the pixel's largest one.
    const float largest = std::max({expected[i], expected[i + 1], expected[i + 2]});
    for (int c = 0; c < 3; ++c) ASSERT_NEAR(saved[i + c], expected[i + c], largest / 128.0f) << i / 4 << " " << c;
  }
}

TEST_F(BusyLockTest, ARunReportsItsStartBeforeItWaitsForTheLock) {
  auto panel = MakeReadyPanel();
  ProgressLog progress;
  ProcessingOperation run;
  {
    testsupport::LockHolder stage(panel->criticalSection);
    run = panel->ProcessAsync(MakeParameters());
    progress.Attach(run);
    ASSERT_TRUE(ProcessUiUntil([&] { return !progress.Reports().empty(); }));
    EXPECT_TRUE(stage.Held()) << "the first report came only after the lock was free";
  }
  EXPECT_FALSE(Await(run));  // no image
  const std::vector<UpdateProgress> reports = progress.Reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].Status, L"StatusIdleString");
}

TEST_F(BusyLockTest, AnImageOpenedWhileALightSourceWaitsForTheLockLeavesTheRunSound) {
  auto panel = MakeReadyPanel();
  const auto sample = SmallSamplePath();
  ASSERT_TRUE(Open(*panel, sample));
  // The first light source's glare waits, without the lock, until the test
  // has opened the image again; that replaces every per-source texture.
  testsupport::Gate glare;
  auto reached = std::make_shared<std::atomic<bool>>(false);
  panel->lightSourceGate = [reached, wait = glare.Waiter()] {
    if (reached->exchange(true)) return;
    wait();
  };
  auto parameters = MakeParameters();
  parameters->Blob()->BlobThreshold(0.1f);
  ProcessingOperation run = panel->ProcessAsync(parameters);
  ASSERT_TRUE(ProcessUiUntil([&] { return reached->load(); })) << "the sample has no light source";
  ASSERT_TRUE(Open(*panel, sample));
  glare.Open();
  EXPECT_TRUE(Await(run));
  for (const std::wstring& line : LogMessages(*panel)) EXPECT_EQ(line.find(L"exception"), std::wstring::npos) << line;
}

}  // namespace
}  // namespace enginetest
