/*
 * Shared fixture and helpers for the panel tests. PanelTest::SetUp starts the Qt application,
 * installs the Qt UI dispatcher and points application data at a fresh per-test root, so it must
 * run before any panel is made; TearDown drains pending events and undoes these steps in reverse
 * order. Await-style helpers pump the UI loop until an operation ends. ProgressLog and
 * RecordingNotice collect callbacks under their own mutexes, since handlers may run off the UI
 * thread. Texture helpers take the panel's critical section so no processing stage touches a
 * texture while the test fills or reads it.
 */
#include "PanelTestSupport.h"

#include <unistd.h>

#include <QApplication>
#include <algorithm>
#include <cmath>
#include <sstream>

#include "ImageFileHelpers.h"
#include "UiTestApplication.h"
#include "platform/async/QtDispatcher.h"
#include "platform/storage/ApplicationData.h"

namespace Lumivex {
// Sits in UpdateProgress's namespace so gtest finds it by argument-dependent lookup; the status is
// narrowed one character at a time, followed by the five progress values tagged L, T, B, G and D.
void PrintTo(const UpdateProgress& p, std::ostream* os) {
  *os << "{" << std::string(p.Status.begin(), p.Status.end()) << " L" << p.LoadingProgress << " T"
      << p.TonemappingProgress << " B" << p.BlobdetectionProgress << " G" << p.GlaringProgress << " D"
      << p.DisplayingProgress << "}";
}
}  // namespace Lumivex

namespace enginetest {

using Lumivex::ParametersView;
using Lumivex::UpdateProgress;

bool ProcessUiUntil(const std::function<bool()>& done) { return uitest::ProcessEventsUntil(done); }

// The handler captures this, so the log must outlive the operation; each report is appended under
// the mutex because the handler may run on a worker.
void ProgressLog::Attach(const Lumivex::ProcessingOperation& op) {
  op.Progress([this](Lumivex::ProcessingOperation, const UpdateProgress& progress) {
    std::lock_guard guard(mutex);
    reports.push_back(progress);
  });
}

// Returns a copy taken under the lock, so the caller can inspect it while the handler keeps
// appending.
std::vector<UpdateProgress> ProgressLog::Reports() const {
  std::lock_guard guard(mutex);
  return reports;
}

// Only the fields set here differ from each group's defaults; every test starts from this snapshot
// and changes what it needs.
std::shared_ptr<ParametersView> MakeParameters() {
  auto parameters = std::make_shared<ParametersView>();
  auto output = std::make_shared<Lumivex::ParameterView_Output>();
  output->GlareIntensity(1.0f);
  output->DisplayOutput(Lumivex::DisplayOutputId::Input);
  auto glare = std::make_shared<Lumivex::ParameterView_Glare>();
  glare->WavelengthFrom(380.0f);
  glare->WavelengthTo(770.0f);
  auto blob = std::make_shared<Lumivex::ParameterView_Blob>();
  // 0 skips the blob search, which is photograph-sized work; the tests of
  // the light-source stages ask for it on small images.
  blob->BlobThreshold(0.0f);
  blob->LightThreshold(0.9f);
  auto mantiuk06 = std::make_shared<Lumivex::ParameterView_Mantiuk06>();
  mantiuk06->ContrastFactor(0.4f);
  parameters->Output(output);
  parameters->Glare(glare);
  parameters->Blob(blob);
  parameters->Mantiuk06(mantiuk06);
  return parameters;
}

// The number starts right after label + "took " (5 characters). For example, label L"Load " in
// L"Load took 3.2ms" gives at 0, offset 10 and "3.2ms", which std::stod reads as 3.2 while
// ignoring the unit; stod throws if no number follows.
double LoggedDuration(const std::wstring& line, const std::wstring& label) {
  const size_t at = line.find(label + L"took ");
  EXPECT_NE(at, std::wstring::npos) << "no \"" << std::string(label.begin(), label.end()) << "took \" in the line";
  return at == std::wstring::npos ? -1.0 : std::stod(line.substr(at + label.size() + 5));
}

// Only the first run of consecutive tone-mapping reports is handled; its first and last entries
// are kept and the ones between are checked, then erased. For example, statuses Load, T, T, T, T,
// Display become Load, T, T, Display and 2 is returned.
size_t DropSolverReports(std::vector<UpdateProgress>& reports) {
  const auto first = std::find_if(reports.begin(), reports.end(),
                                  [](const UpdateProgress& p) { return p.Status == L"StatusTonemappingString"; });
  if (first == reports.end()) return 0;
  auto last = first + 1;
  while (last != reports.end() && last->Status == L"StatusTonemappingString") ++last;
  // A run of one report has no interior, and a run of two has an empty one.
  if (last - first < 2) return 0;
  for (auto it = first + 1; it != last - 1; ++it) {
    EXPECT_TRUE(std::isfinite(it->TonemappingProgress) && it->TonemappingProgress >= 0.0 &&
                it->TonemappingProgress <= 100.0)
        << it->TonemappingProgress;
    EXPECT_EQ(it->LoadingProgress, 100.0);
  }
  // The run's two ends stay, so they are not counted.
  const size_t dropped = static_cast<size_t>(last - first - 2);
  reports.erase(first + 1, last - 1);
  return dropped;
}

// Lines shorter than the stamp are kept whole rather than cut.
std::vector<std::wstring> LogMessages(const Lumivex::HdrPanel& panel) {
  std::wistringstream lines(panel.GetLog());
  std::vector<std::wstring> messages;
  for (std::wstring line; std::getline(lines, line);) {
    // "YYYY-MM-DD HH:MM:SS " is 20 characters.
    messages.push_back(line.size() >= 20 ? line.substr(20) : line);
  }
  return messages;
}

// Joins name to the directory given by LUMIVEX_SAMPLES_DIR; existence is not checked here.
std::filesystem::path SamplePath(const std::string& name) { return std::filesystem::path(LUMIVEX_SAMPLES_DIR) / name; }

// The root's name carries the process id, suite and test, so concurrent test processes and
// separate tests never share folders.
void PanelTest::SetUp() {
  uitest::EnsureApplication();
  Windows::Foundation::SetCurrentDispatcher(std::make_shared<Windows::Foundation::QtDispatcher>());
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  root = std::filesystem::temp_directory_path() /
         ("lumivex-engine-" + std::to_string(getpid()) + "-" + info->test_suite_name() + "-" + info->name());
  // This clears what an earlier run under the same name left behind; this overload throws on
  // failure, which fails the test at setup.
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root / "files");
  Windows::Storage::ApplicationData::SetRootForTesting(root);
}

// Pending events run first, so queued continuations still find the dispatcher and data root; the
// non-throwing remove_all keeps a cleanup failure from failing the test.
void PanelTest::TearDown() {
  uitest::ProcessPendingEvents();
  Windows::Storage::ApplicationData::SetRootForTesting(std::nullopt);
  Windows::Foundation::SetCurrentDispatcher(nullptr);
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
}

void RecordingNotice::Show(const std::wstring& text) {
  std::lock_guard guard(mutex);
  texts.push_back(text);
}

std::vector<std::wstring> RecordingNotice::Texts() const {
  std::lock_guard guard(mutex);
  return texts;
}

// EXPECT rather than ASSERT, so the panel is returned even when initialisation failed and the test
// continues with it.
std::unique_ptr<TestPanel> PanelTest::MakeReadyPanel() {
  auto panel = std::make_unique<TestPanel>();
  Await(panel->InitializeAsync());
  EXPECT_TRUE(panel->loadingComplete) << "initialisation failed";
  return panel;
}

// The result is cached under the per-test root, so the reduction runs at most once per test. Each
// output texel is the mean of an 8 x 8 block: every input texel adds 1/64 of itself. Columns and
// rows beyond a multiple of 8 are dropped; a width of 1030 gives w = 128, and columns 1024 to 1029
// are ignored.
std::filesystem::path PanelTest::SmallSamplePath() {
  const std::filesystem::path path = root / "small" / "studio.hdr";
  if (std::filesystem::exists(path)) return path;
  constexpr uint32_t kFactor = 8;
  uint32_t width = 0, height = 0;
  const std::vector<float> full = ReadFloatImage(SamplePath("studio.hdr"), &width, &height);
  const uint32_t w = width / kFactor, h = height / kFactor;
  // size_t{w} widens the product before it is multiplied, so the 32-bit sizes cannot overflow.
  std::vector<float> small(size_t{w} * h * 4, 0.0f);
  for (uint32_t y = 0; y < h * kFactor; ++y) {
    for (uint32_t x = 0; x < w * kFactor; ++x) {
      for (int c = 0; c < 4; ++c) {
        small[(size_t{y / kFactor} * w + x / kFactor) * 4 + c] +=
            full[(size_t{y} * width + x) * 4 + c] / (kFactor * kFactor);
      }
    }
  }
  std::filesystem::create_directories(path.parent_path());
  WriteFloatImage(path, w, h, small);
  return path;
}

// Uploads the texels as the initial data of a new RGBA float texture with a row pitch of width *
// 16 bytes (four 4-byte floats), then copies it into the target; a failing ASSERT returns from
// this void helper early.
void FillTexture(TestPanel& panel, const Lumivex::RenderTexture& texture, const std::vector<float>& texels) {
  ASSERT_EQ(texels.size(), size_t{texture.GetWidth()} * texture.GetHeight() * 4);
  concurrency::critical_section::scoped_lock lock(panel.criticalSection);
  Lumivex::RenderTexture source;
  const D3D11_SUBRESOURCE_DATA data{texels.data(), texture.GetWidth() * 16, 0};
  ASSERT_EQ(source.Create(panel.device.Get(), texture.GetWidth(), texture.GetHeight(), DXGI_FORMAT_R32G32B32A32_FLOAT,
                          DXGI_FORMAT_UNKNOWN, &data),
            S_OK);
  ASSERT_EQ(panel.textureOperations.Copy(panel.context.Get(), texture, source), S_OK);
}

// Holding the lock keeps processing stages from writing the texture while it is copied out.
std::vector<float> ReadBack(TestPanel& panel, const Lumivex::IRenderTexture& texture) {
  concurrency::critical_section::scoped_lock lock(panel.criticalSection);
  return panel.textureOperations.ReadBackTexture(panel.device.Get(), panel.context.Get(), texture);
}

// The swap chain is sized to the image, so one pointer pixel is one image pixel.
std::unique_ptr<TestPanel> PanelTest::PanelWithImage(uint32_t width, uint32_t height) {
  auto panel = MakeReadyPanel();
  const auto file = root / "files" / "image.hdr";
  WriteFloatImage(file, width, height, Gradient(width, height, 1.0f));
  EXPECT_TRUE(Open(*panel, file));
  panel->RaiseSize(static_cast<float>(width), static_cast<float>(height));
  // The size is applied on a worker: wait for its end, not only for the swap chain.
  EXPECT_TRUE(ProcessUiUntil([&] { return panel->AttachedSwapChain() != nullptr && panel->deferredOutstanding == 0; }));
  return panel;
}

bool PanelTest::Open(TestPanel& panel, const std::filesystem::path& file) {
  return Await(panel.LoadImageFileAsync(Windows::Storage::StorageFile(file)));
}

// Attaches the optional log to the operation, then pumps the UI loop until it ends and returns its
// boolean result.
bool PanelTest::Process(TestPanel& panel, const std::shared_ptr<ParametersView>& parameters, ProgressLog* progress) {
  auto op = panel.ProcessAsync(parameters);
  if (progress) progress->Attach(op);
  return Await(op);
}

// The base fixture comes first so the picker is installed into a ready environment; TearDown
// removes the picker before the base fixture tears that environment down.
void PickerPanelTest::SetUp() {
  PanelTest::SetUp();
  picker = std::make_shared<Windows::Storage::Pickers::ScriptedFilePicker>();
  Windows::Storage::Pickers::SetFilePickerService(picker);
}

void PickerPanelTest::TearDown() {
  Windows::Storage::Pickers::SetFilePickerService(nullptr);
  PanelTest::TearDown();
}

// ApplicationData resolves under the root SetUp installed, so this is the test's private folder.
std::filesystem::path PanelTest::TemporaryFolder() const {
  return Windows::Storage::ApplicationData::Current().TemporaryFolder().Path();
}

// The error_code constructor makes a missing or unreadable folder yield an empty list instead of
// throwing.
std::vector<std::filesystem::path> PanelTest::TemporaryFiles() const {
  std::vector<std::filesystem::path> files;
  std::error_code error;
  // The copies lie in folders of their own; the folders alone are no leftover.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(TemporaryFolder(), error)) {
    if (!entry.is_directory()) files.push_back(entry.path());
  }
  return files;
}

}  // namespace enginetest
