// A panel for tests: the program's HdrPanel with its internals in reach, the
// Qt application and UI dispatcher it needs, private data folders, and
// helpers that wait for operations while the UI thread's loop runs.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/HdrPanel.h"
#include "platform/async/AsyncOperation.h"
#include "platform/pickers/ScriptedFilePicker.h"

namespace Lumivex {
// Readable failures of progress comparisons.
void PrintTo(const UpdateProgress& p, std::ostream* os);
}  // namespace Lumivex

namespace enginetest {

// The tone-curve notices a panel gave, instead of message boxes.
class RecordingNotice : public Lumivex::ToneCurveNotice {
 public:
  void Show(const std::wstring& text) override;
  std::vector<std::wstring> Texts() const;

 private:
  mutable std::mutex mutex;
  std::vector<std::wstring> texts;
};

class TestPanel : public Lumivex::HdrPanel {
 public:
  TestPanel() { toneCurveNotice = notices; }
  ~TestPanel() override { EndWorkers(); }

  const std::shared_ptr<RecordingNotice> notices = std::make_shared<RecordingNotice>();

  using HdrPanel::Activity;
  using HdrPanel::animationFrameTexture;
  using HdrPanel::animationPresenter;
  using HdrPanel::animationRunning;
  using HdrPanel::animationWait;
  using HdrPanel::apertureTexture;
  using HdrPanel::blobMaskTexture;
  using HdrPanel::blobParameters;
  using HdrPanel::brightPixelsTexture;
  using HdrPanel::changes;
  using HdrPanel::context;
  using HdrPanel::convolvedGlareTexture;
  using HdrPanel::ConvolveGlare;
  using HdrPanel::criticalSection;
  using HdrPanel::deferredOutstanding;
  using HdrPanel::detailsLock;
  using HdrPanel::device;
  using HdrPanel::deviceCapacity;
  using HdrPanel::displayTexture;
  using HdrPanel::ExtractLightSources;
  using HdrPanel::eyelashImage;
  using HdrPanel::eyelashImagePath;
  using HdrPanel::fft;
  using HdrPanel::glareFilterCreated;
  using HdrPanel::glareParameters;
  using HdrPanel::glareShown;
  using HdrPanel::glareTexture;
  using HdrPanel::imageDetails;
  using HdrPanel::imageLoaded;
  using HdrPanel::inputTexture;
  using HdrPanel::lightSourceGate;
  using HdrPanel::lightSourceGlareEnabled;
  using HdrPanel::lightSourceGlareTextures;
  using HdrPanel::lightSourceLuminances;
  using HdrPanel::lightSourceMaskImages;
  using HdrPanel::lightSourcePositions;
  using HdrPanel::loadingComplete;
  using HdrPanel::LoadSourceTexture;
  using HdrPanel::localToneMappedTexture;
  using HdrPanel::mantiuk06Parameters;
  using HdrPanel::OnImageLoaded;
  using HdrPanel::outputParameters;
  using HdrPanel::outputTexture;
  using HdrPanel::particleRandom;
  using HdrPanel::PendingImage;
  using HdrPanel::pingPongTextures;
  using HdrPanel::pointerRadius;
  using HdrPanel::readGate;
  using HdrPanel::RecomposeGlare;
  using HdrPanel::RenderLightSourceMasks;
  using HdrPanel::RunProcessing;
  using HdrPanel::runStartGate;
  using HdrPanel::saveTexture;
  using HdrPanel::saving;
  using HdrPanel::scratchTexture;
  using HdrPanel::SimulateGlare;
  using HdrPanel::sourceTexture;
  using HdrPanel::textureOperations;
  using HdrPanel::toneCurveNotice;
  using HdrPanel::toneMappedTexture;

  using HdrPanel::Render;
  void RaiseSize(float w, float h) { SizeChanged.Raise(*this, ui::SizeChangedEventArgs{{w, h}}); }

  void ClearAllFlags() {
    concurrency::critical_section::scoped_lock lock(criticalSection);
    changes.ClearFlagsNotRaisedSince(changes.Counts());
  }
};

bool ProcessUiUntil(const std::function<bool()>& done);

// Texel contents of a panel texture (RGBA rows top down), under the panel lock.
void FillTexture(TestPanel& panel, const Lumivex::RenderTexture& texture, const std::vector<float>& texels);
std::vector<float> ReadBack(TestPanel& panel, const Lumivex::IRenderTexture& texture);

// Runs the UI loop until the operation has ended, then returns its result.
template <class Op>
auto Await(const Op& op) {
  const bool ended = ProcessUiUntil([&] { return op.Status() != Windows::Foundation::AsyncStatus::Started; });
  EXPECT_TRUE(ended) << "operation did not end";
  return op.GetResults();
}

// Progress reports of one operation, in order, as they reached the handler.
class ProgressLog {
 public:
  void Attach(const Lumivex::ProcessingOperation& op);
  std::vector<Lumivex::UpdateProgress> Reports() const;

 private:
  mutable std::mutex mutex;
  std::vector<Lumivex::UpdateProgress> reports;
};

// The solver reports once per iteration, so how many depends on the image:
// each must be a page-ready percentage of the local tone mapper's status,
// and they are dropped so that the rest compares exactly. Returns how many.
size_t DropSolverReports(std::vector<Lumivex::UpdateProgress>& reports);

// A snapshot with all four groups, as the page builds it.
std::shared_ptr<Lumivex::ParametersView> MakeParameters();

// The log's lines without their time stamps.
std::vector<std::wstring> LogMessages(const Lumivex::HdrPanel& panel);

// The duration logged after `label` + "took " in a run's log line; -1 when absent.
double LoggedDuration(const std::wstring& line, const std::wstring& label);

// The project's sample photographs.
std::filesystem::path SamplePath(const std::string& name);

// Every test gets a new panel, private temporary and local folders, and the
// UI thread's dispatcher for continuations.
class PanelTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A panel that has finished its initialisation.
  std::unique_ptr<TestPanel> MakeReadyPanel();
  bool Open(TestPanel& panel, const std::filesystem::path& file);
  // A ready panel with a generated width x height image open (not processed)
  // and a swap chain of the image's size attached.
  std::unique_ptr<TestPanel> PanelWithImage(uint32_t width, uint32_t height);
  // "studio.hdr" reduced to 128 x 64 by 8 x 8 means, for tests that need a
  // real photograph but not its size: the tone mappers then take moments.
  std::filesystem::path SmallSamplePath();
  bool Process(TestPanel& panel, const std::shared_ptr<Lumivex::ParametersView>& parameters,
               ProgressLog* progress = nullptr);
  std::filesystem::path TemporaryFolder() const;
  // Files left in the temporary folder.
  std::vector<std::filesystem::path> TemporaryFiles() const;

  std::filesystem::path root;  // holds the data folders and the test's own files
};

// The same with a scripted file picker as the process's picker service.
class PickerPanelTest : public PanelTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::shared_ptr<Windows::Storage::Pickers::ScriptedFilePicker> picker;
};

}  // namespace enginetest
