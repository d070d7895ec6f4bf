// Requests made while a stage holds the panel lock: they return at once, and
// what they do once the lock is free follows the newest request made before.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <thread>

#include "Gate.h"
#include "ImageFileHelpers.h"
#include "LockHolder.h"
#include "PanelTestSupport.h"
#include "UiTestApplication.h"
#include "platform/d3d11/Testing.h"
#include "platform/storage/FileWriting.h"

namespace enginetest {
namespace {

using namespace Lumivex;

class BusyLockTest : public PickerPanelTest {
 protected:
  // Opens and processes a 16 x 8 gradient whose input is saved as it is; `input` gets what is saved.
  void ShowGradientInput(TestPanel& panel, std::vector<float>& input) {
    const auto source = root / "files" / "gradient.hdr";
    WriteFloatImage(source, 16, 8, Gradient(16, 8, 4.0f));
    ASSERT_TRUE(Open(panel, source));
    auto parameters = MakeParameters();
    parameters->Output()->GammaCorrection(true);
    ASSERT_TRUE(Process(panel, parameters));
    input = ReadBack(panel, panel.inputTexture);
  }
};

// A saved 16 x 8 Radiance file holds `expected`.
void ExpectSavedRadiance(const std::filesystem::path& file, const std::vector<float>& expected) {
  uint32_t width = 0, height = 0;
  const std::vector<float> saved = ReadFloatImage(file, &width, &height);
  ASSERT_EQ(width, 16u);
  ASSERT_EQ(height, 8u);
  ASSERT_EQ(saved.size(), expected.size());
  for (size_t i = 0; i < saved.size(); i += 4) {
    // RGBE keeps each channel to 1/256 of the pixel's largest one.
    const float largest = std::max({expected[i], expected[i + 1], expected[i + 2]});
    for (int c = 0; c < 3; ++c) ASSERT_NEAR(saved[i + c], expected[i + c], largest / 128.0f) << i / 4 << " " << c;
  }
}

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
  ExpectSavedRadiance(chosen, ReadBack(*panel, panel->toneMappedTexture));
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

// A close lands before a light source's glare or between its steps (after
// the pupil's spectrum, after the filter's spectrum), between two iterations
// of the tone mapper's solver or two levels of the blob detection: the run
// reports nothing more, so it records no pass after the close.
TEST_F(BusyLockTest, ARunClosedAtOrWithinALongStepStopsThere) {
  using At = std::function<bool(const UpdateProgress&)>;
  struct Case {
    const char* name;
    At at;  // the report closed at; none: at the first light source's gate
  };
  const auto glare = [](double value) {
    return At(
        [value](const UpdateProgress& p) { return p.Status == L"StatusGlaringString0" && p.GlaringProgress == value; });
  };
  // A report of the stage's own between its start and its end.
  const auto within = [](const wchar_t* status, double UpdateProgress::*field) {
    return At(
        [status, field](const UpdateProgress& p) { return p.Status == status && p.*field > 0.0 && p.*field < 100.0; });
  };
  const Case cases[] = {
      {"before the first source", nullptr},
      {"after the pupil's spectrum", glare(12.5)},
      {"after the filter's spectrum", glare(37.5)},
      {"between two iterations of the tone mapper's solver",
       within(L"StatusTonemappingString", &UpdateProgress::TonemappingProgress)},
      {"between two levels of the blob detection",
       within(L"StatusBlobdetectionString", &UpdateProgress::BlobdetectionProgress)},
  };
  const auto sample = SmallSamplePath();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto panel = MakeReadyPanel();
    ASSERT_TRUE(Open(*panel, sample));
    struct Seen {
      std::mutex mutex;
      size_t reports = 0;
      size_t closedAt = std::numeric_limits<size_t>::max();
    };
    auto seen = std::make_shared<Seen>();
    TestPanel* target = panel.get();
    // Called on the run's worker, where the step would go on.
    const auto close = [seen, target] {
      if (seen->closedAt != std::numeric_limits<size_t>::max()) return;
      target->Close();
      seen->closedAt = seen->reports;
    };
    if (!c.at) {
      panel->lightSourceGate = [seen, close] {
        std::lock_guard guard(seen->mutex);
        close();
      };
    }
    auto parameters = MakeParameters();
    parameters->Blob()->BlobThreshold(0.1f);
    ProcessingOperation run = panel->ProcessAsync(parameters);
    run.Progress([seen, close, c](ProcessingOperation, const UpdateProgress& progress) {
      std::lock_guard guard(seen->mutex);
      ++seen->reports;
      if (c.at && c.at(progress)) close();
    });
    EXPECT_FALSE(Await(run));
    std::lock_guard guard(seen->mutex);
    ASSERT_NE(seen->closedAt, std::numeric_limits<size_t>::max()) << "the run never made that report";
    EXPECT_EQ(seen->reports, seen->closedAt) << "the run went on after the close";
  }
}

// A close in the middle of a step's passes (the hook closes just before one
// of them) ends the step there: not one more pass is recorded, the run ends as
// closed, and the closed panel makes no new device for itself.
TEST_F(BusyLockTest, ARunClosedInTheMiddleOfAStepRecordsNoFurtherPass) {
  struct Case {
    const char* name;
    const wchar_t* status;  // the report that arms the hook
    double UpdateProgress::*field;
    double value;     // of `field` at that report; negative: any value strictly between 0 and 100
    uint64_t passes;  // the hook closes before the passes-th dispatch after that report
  };
  const Case cases[] = {
      {"within a wavelength of the first source's filter", L"StatusGlaringString0", &UpdateProgress::GlaringProgress,
       12.5, 2},
      {"within the bright pixels' forward transform", L"StatusGlaringString", &UpdateProgress::GlaringProgress, 37.5,
       4},
      {"within an iteration of the tone mapper's solver", L"StatusTonemappingString",
       &UpdateProgress::TonemappingProgress, -1.0, 3},
  };
  const auto sample = SmallSamplePath();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto panel = MakeReadyPanel();
    ASSERT_TRUE(Open(*panel, sample));
    ID3D11Device* const device = panel->device.Get();
    struct Seen {
      std::mutex mutex;
      bool armed = false;
      std::atomic<bool> closed{false};
      uint64_t recordedAtClose = 0;
    };
    auto seen = std::make_shared<Seen>();
    TestPanel* target = panel.get();
    auto parameters = MakeParameters();
    parameters->Blob()->BlobThreshold(0.1f);
    ProcessingOperation run = panel->ProcessAsync(parameters);
    run.Progress([seen, target, c](ProcessingOperation, const UpdateProgress& progress) {
      std::lock_guard guard(seen->mutex);
      const double value = progress.*c.field;
      const bool at = c.value < 0.0 ? value > 0.0 && value < 100.0 : value == c.value;
      if (seen->armed || progress.Status != c.status || !at) return;
      seen->armed = true;
      // Runs on the run's worker, which goes on with the step right after.
      d3d11test::CallBeforeDispatch(c.passes, [seen, target] {
        target->Close();
        seen->recordedAtClose = d3d11test::GetCounters(target->context.Get()).recordedPasses;
        seen->closed = true;
      });
    });
    EXPECT_FALSE(Await(run));
    d3d11test::CallBeforeDispatch(0, nullptr);
    ASSERT_TRUE(seen->closed) << "the step made fewer passes than the case closes at";
    EXPECT_EQ(d3d11test::GetCounters(panel->context.Get()).recordedPasses, seen->recordedAtClose)
        << "a pass was recorded after the close";
    EXPECT_EQ(panel->device.Get(), device) << "the closed panel made a new device";
    EXPECT_EQ(panel->GetLog().find(L"An exception occurred"), std::wstring::npos)
        << "the close was logged as a failure";
  }
}

// The read of a file runs on a worker: meanwhile the UI thread runs what is
// queued on it and the log and details answer; the open's log line, the
// panel's size and the result still come on the UI thread, in call order.
TEST_F(BusyLockTest, AnOpensReadRunsOnAWorkerAndOpensLandInCallOrder) {
  auto panel = MakeReadyPanel();
  const std::thread::id uiThread = std::this_thread::get_id();
  struct Seen {
    std::mutex mutex;
    std::vector<std::thread::id> readers;
  };
  auto seen = std::make_shared<Seen>();
  testsupport::Gate read;
  panel->readGate = [seen, uiThread, wait = read.Waiter()] {
    bool first = false;
    {
      std::lock_guard guard(seen->mutex);
      seen->readers.push_back(std::this_thread::get_id());
      first = seen->readers.size() == 1;
    }
    // Held only off the UI thread, so a read made there fails the test instead of hanging it.
    if (first && std::this_thread::get_id() != uiThread) wait();
  };
  const auto readers = [seen] {
    std::lock_guard guard(seen->mutex);
    return seen->readers;
  };
  const auto write = [&](const char* name, uint32_t width, uint32_t height) {
    const auto file = root / "files" / name;
    WriteFloatImage(file, width, height, Gradient(width, height, 1.0f));
    return file;
  };
  const auto first = write("first.hdr", 12, 6);
  const auto second = write("second.hdr", 10, 4);
  auto firstOpen = panel->LoadImageFileAsync(Windows::Storage::StorageFile(first));
  ASSERT_TRUE(ProcessUiUntil([&] { return !readers().empty(); }));
  EXPECT_NE(readers().front(), uiThread) << "the file was read on the UI thread";
  bool ran = false;
  ui::CoreDispatcher::ForUiThread()->RunAsync([&] { ran = true; });
  EXPECT_TRUE(ProcessUiUntil([&] { return ran; }));
  EXPECT_FALSE(panel->GetLog().empty());
  auto secondOpen = panel->LoadImageFileAsync(Windows::Storage::StorageFile(second));
  read.Open();
  EXPECT_TRUE(Await(firstOpen));
  EXPECT_TRUE(Await(secondOpen));
  for (const std::thread::id reader : readers()) EXPECT_NE(reader, uiThread);
  std::vector<std::wstring> loaded;
  for (const std::wstring& line : LogMessages(*panel)) {
    if (line.starts_with(L"Loaded image")) loaded.push_back(line);
  }
  EXPECT_EQ(loaded, (std::vector<std::wstring>{L"Loaded image \"first.hdr\"", L"Loaded image \"second.hdr\""}));
  EXPECT_EQ(panel->imageDetails.width, 10u);
  EXPECT_EQ(panel->QWidget::width(), 10);
  EXPECT_EQ(panel->QWidget::height(), 4);
}

// An open queued behind other work and dropped by a close before its read
// leaves no copy in the temporary folder.
TEST_F(BusyLockTest, AnOpenDroppedByACloseBeforeItsReadLeavesNoCopy) {
  auto panel = MakeReadyPanel();
  const auto file = root / "files" / "queued.hdr";
  WriteFloatImage(file, 8, 4, Gradient(8, 4, 1.0f));
  testsupport::LockHolder stage(panel->criticalSection);
  // A size change waits for the lock first, so the open waits behind it.
  panel->RaiseSize(16, 8);
  auto open = panel->LoadImageFileAsync(Windows::Storage::StorageFile(file));
  ASSERT_TRUE(ProcessUiUntil([&] { return panel->deferredOutstanding == 2; }));
  EXPECT_FALSE(TemporaryFiles().empty()) << "no copy was made";
  panel->Close();
  stage.Release();
  EXPECT_FALSE(Await(open));
  EXPECT_TRUE(TemporaryFiles().empty());
}

// A save whose file was chosen is written although the window closes while
// a stage holds the lock: the panel goes only once the file is on disk.
TEST_F(BusyLockTest, ASaveChosenBeforeACloseIsWrittenBeforeThePanelGoes) {
  auto panel = MakeReadyPanel();
  std::vector<float> expected;
  ASSERT_NO_FATAL_FAILURE(ShowGradientInput(*panel, expected));

  const auto chosen = root / "files" / "chosen.hdr";
  picker->Choose(chosen);
  panel->SaveImage();
  {
    // A stage takes the lock once Save was pressed; the window closes while it holds it.
    testsupport::LockHolder stage(panel->criticalSection);
    ASSERT_TRUE(ProcessUiUntil([&] { return !picker->SaveRequests().empty(); }));
    // The chosen file reaches the save chain.
    uitest::ProcessPendingEvents();
    panel->Close();
  }
  panel.reset();
  ASSERT_TRUE(std::filesystem::exists(chosen)) << "the chosen save was lost";
  ExpectSavedRadiance(chosen, expected);
}

// Whether the thread sleeps (in a wait, here): its state in /proc.
bool Sleeping(pid_t thread) {
  std::ifstream stat("/proc/self/task/" + std::to_string(thread) + "/stat");
  const std::string line((std::istreambuf_iterator<char>(stat)), {});
  const size_t name = line.rfind(')');
  return name != std::string::npos && line.size() > name + 2 && line[name + 2] == 'S';
}

// The same with the write held in the file layer once the file is written:
// the panel is not idle meanwhile, its destruction waits for the write, and
// the chosen file is whole once it has gone.
TEST_F(BusyLockTest, ASaveHeldInItsWriteIsWrittenBeforeThePanelGoes) {
  auto panel = MakeReadyPanel();
  std::vector<float> expected;
  ASSERT_NO_FATAL_FAILURE(ShowGradientInput(*panel, expected));

  const pid_t uiThread = static_cast<pid_t>(::gettid());
  std::atomic<bool> held{false}, destroying{false}, destroyed{false};
  Windows::Storage::SetWriteGateForTesting([&](const std::filesystem::path&) {
    if (held.exchange(true)) return;
    // Open once the destruction sleeps in its wait, or has ended without one.
    while (!destroyed && !(destroying && Sleeping(uiThread))) std::this_thread::yield();
  });
  struct GateReset {
    ~GateReset() { Windows::Storage::SetWriteGateForTesting({}); }
  } gateReset;
  const auto chosen = root / "files" / "chosen.hdr";
  picker->Choose(chosen);
  panel->SaveImage();
  ASSERT_TRUE(ProcessUiUntil([&] { return held.load(); }));
  // The window deletes the page once its panel is idle: the held write must count.
  bool idle = false;
  panel->WhenIdle([&idle] { idle = true; });
  uitest::ProcessPendingEvents();
  EXPECT_FALSE(idle) << "the panel is idle while its save is being written";
  panel->Close();
  destroying = true;
  panel.reset();
  const bool written = std::filesystem::exists(chosen);
  destroyed = true;
  EXPECT_TRUE(written) << "the panel went before the chosen file was written";
  ProcessUiUntil([&] { return std::filesystem::exists(chosen); });
  ExpectSavedRadiance(chosen, expected);
  EXPECT_TRUE(TemporaryFiles().empty());
}

// A page replaced while its open reads goes on reading; when that open is
// dropped it removes its own copy, never the copy of the new page's open of
// a file of the same name.
TEST_F(BusyLockTest, AReplacedPagesOpenRemovesOnlyItsOwnCopy) {
  auto oldPage = MakeReadyPanel();
  auto newPage = MakeReadyPanel();
  std::filesystem::create_directories(root / "files" / "old");
  std::filesystem::create_directories(root / "files" / "new");
  const auto oldFile = root / "files" / "old" / "photo.hdr";
  const auto newFile = root / "files" / "new" / "photo.hdr";
  WriteFloatImage(oldFile, 8, 4, Gradient(8, 4, 1.0f));
  WriteFloatImage(newFile, 6, 2, Gradient(6, 2, 1.0f));

  testsupport::Gate oldRead, newRead;
  std::atomic<int> reading{0};
  const auto counted = [&reading](std::function<void()> wait) {
    return [&reading, wait] {
      ++reading;
      wait();
    };
  };
  oldPage->readGate = counted(oldRead.Waiter());
  newPage->readGate = counted(newRead.Waiter());
  auto oldOpen = oldPage->LoadImageFileAsync(Windows::Storage::StorageFile(oldFile));
  ASSERT_TRUE(ProcessUiUntil([&] { return reading == 1; }));
  oldPage->Close();  // the hand-over
  auto newOpen = newPage->LoadImageFileAsync(Windows::Storage::StorageFile(newFile));
  ASSERT_TRUE(ProcessUiUntil([&] { return reading == 2; }));
  // The old open ends, dropped, before the new one reads its copy.
  oldRead.Open();
  EXPECT_FALSE(Await(oldOpen));
  newRead.Open();
  EXPECT_TRUE(Await(newOpen)) << "the new page's copy was removed";
  EXPECT_EQ(newPage->imageDetails.width, 6u);
  EXPECT_TRUE(TemporaryFiles().empty()) << "a copy is left behind";
}

}  // namespace
}  // namespace enginetest
