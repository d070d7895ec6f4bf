// The panel's main road on the CPU Vulkan device: initialisation, opening a
// photograph, the processing run with its statistics, progress and log, and
// the presentation of the chosen stage.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cwctype>
#include <limits>

#include "PanelTestSupport.h"
#include "engine/LogText.h"
#include "platform/d3d11/Testing.h"
#include "platform/diagnostics/Clock.h"
#include "platform/imaging/DirectXTex.h"

namespace enginetest {
namespace {

using Lumivex::ParameterFlags;
using Lumivex::UpdateProgress;

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

TEST_F(PanelTest, ConstructionAndInitialisationLog) {
  auto panel = std::make_unique<TestPanel>();
  EXPECT_EQ(LogMessages(*panel), std::vector<std::wstring>{L"Contructor called"});
  EXPECT_EQ(panel->GetImageDetailsView(), nullptr);
  // Hover radius, pulse flag and shown result before the page sets any of them.
  EXPECT_EQ(panel->pointerRadius, 25);
  EXPECT_FALSE(panel->animationRunning);
  EXPECT_TRUE(panel->glareShown);
  Await(panel->InitializeAsync());
  EXPECT_TRUE(panel->loadingComplete);
  EXPECT_EQ(LogMessages(*panel), (std::vector<std::wstring>{L"Contructor called", L"Initializing"}));
  // Each line: local time as "YYYY-MM-DD HH:MM:SS", one blank, the message, a line feed.
  const std::wstring log = panel->GetLog();
  ASSERT_EQ(log.back(), L'\n');
  size_t start = 0;
  for (int line = 0; line < 2; ++line) {
    const std::wstring stamp = log.substr(start, 20);
    for (size_t i = 0; i < stamp.size(); ++i) {
      const wchar_t expected = i == 4 || i == 7 ? L'-' : i == 10 || i == 19 ? L' ' : i == 13 || i == 16 ? L':' : L'9';
      if (expected == L'9')
        EXPECT_TRUE(std::iswdigit(stamp[i])) << Narrow(stamp);
      else
        EXPECT_EQ(stamp[i], expected) << Narrow(stamp);
    }
    start = log.find(L'\n', start) + 1;
  }
  EXPECT_EQ(start, log.size());
}

TEST_F(PanelTest, MissingShaderFilesLeaveThePanelNotReady) {
  // Shader files are opened by bare name from the current folder.
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(root / "files");
  auto panel = std::make_unique<TestPanel>();
  Await(panel->InitializeAsync());
  std::filesystem::current_path(previous);
  EXPECT_FALSE(panel->loadingComplete);
  EXPECT_EQ(LogMessages(*panel), (std::vector<std::wstring>{L"Contructor called", L"Initializing",
                                                            L"An exception occured while initializing"}));
  EXPECT_FALSE(Open(*panel, SamplePath("studio.hdr")));
  EXPECT_EQ(LogMessages(*panel).back(), L"An error occurred while trying to load an image");
  ProgressLog progress;
  EXPECT_FALSE(Process(*panel, MakeParameters(), &progress));
  ASSERT_TRUE(ProcessUiUntil([&] { return !progress.Reports().empty(); }));
  EXPECT_EQ(progress.Reports(), std::vector<UpdateProgress>{UpdateProgress{}});
}

TEST_F(PanelTest, RequestsWithoutAnImageReportIdleOnceAndReturnFalse) {
  auto panel = std::make_unique<TestPanel>();
  // Before initialisation, then initialised but with no image.
  for (int ready = 0; ready < 2; ++ready) {
    if (ready) Await(panel->InitializeAsync());
    const size_t lines = LogMessages(*panel).size();
    ProgressLog progress;
    EXPECT_FALSE(Process(*panel, MakeParameters(), &progress));
    ASSERT_TRUE(ProcessUiUntil([&] { return !progress.Reports().empty(); }));
    EXPECT_EQ(progress.Reports(), std::vector<UpdateProgress>{UpdateProgress{}});
    EXPECT_FALSE(Await(panel->ShowResultWithoutGlareAsync(MakeParameters())));
    EXPECT_FALSE(panel->glareShown);
    EXPECT_FALSE(Await(panel->ShowResultWithGlareAsync(MakeParameters())));
    EXPECT_TRUE(panel->glareShown);
    EXPECT_EQ(LogMessages(*panel).size(), lines);
  }
}

// Statistics of the decoded pixels, computed on the CPU in double precision.
struct CpuStatistics {
  double sum[3] = {0, 0, 0};
  float min[3], max[3];
  double luminanceSum = 0;
  float luminanceMin, luminanceMax;
  double logSum = 0;
  size_t count = 0;
};

CpuStatistics ComputeOnCpu(const std::filesystem::path& file) {
  DirectX::ScratchImage image;
  EXPECT_EQ(DirectX::LoadFromHDRFile(file.wstring().c_str(), nullptr, image), S_OK);
  const DirectX::Image* first = image.GetImage(0, 0, 0);
  EXPECT_EQ(first->format, DXGI_FORMAT_R32G32B32A32_FLOAT);
  CpuStatistics s;
  std::fill(std::begin(s.min), std::end(s.min), std::numeric_limits<float>::infinity());
  std::fill(std::begin(s.max), std::end(s.max), -std::numeric_limits<float>::infinity());
  s.luminanceMin = std::numeric_limits<float>::infinity();
  s.luminanceMax = -std::numeric_limits<float>::infinity();
  for (size_t y = 0; y < first->height; ++y) {
    const float* row = reinterpret_cast<const float*>(first->pixels + y * first->rowPitch);
    for (size_t x = 0; x < first->width; ++x) {
      const float* p = row + 4 * x;
      for (int c = 0; c < 3; ++c) {
        s.sum[c] += p[c];
        s.min[c] = std::min(s.min[c], p[c]);
        s.max[c] = std::max(s.max[c], p[c]);
      }
      const float l = (0.7152f * p[1] + 0.2126f * p[0]) + 0.0722f * p[2];
      s.luminanceSum += l;
      s.luminanceMin = std::min(s.luminanceMin, l);
      s.luminanceMax = std::max(s.luminanceMax, l);
      s.logSum += std::log(static_cast<double>(l) + 0.00001);
      ++s.count;
    }
  }
  return s;
}

// One glare stage that builds its filter under `status`: the status with the
// last value, then the build over 33 wavelengths, the convolution and the
// composite.
void AppendGlareWithFilterBuild(std::vector<UpdateProgress>& expected, UpdateProgress& p, const std::wstring& status) {
  p.Status = status;
  expected.push_back(p);
  p.GlaringProgress = 12.5;
  expected.push_back(p);
  for (int j = 0; j < 33; ++j) {
    p.GlaringProgress = (j * 0.03125 + 1.0) * 12.5;
    expected.push_back(p);
  }
  for (double value : {25.0, 37.5, 50.0, 62.5, 75.0, 87.5, 100.0}) {
    p.GlaringProgress = value;
    expected.push_back(p);
  }
}

// One glare stage that uses the run's filter: the status with the last value,
// the convolution and the composite.
void AppendGlareWithoutFilterBuild(std::vector<UpdateProgress>& expected, UpdateProgress& p,
                                   const std::wstring& status) {
  p.Status = status;
  expected.push_back(p);
  for (double value : {37.5, 50.0, 62.5, 75.0, 87.5, 100.0}) {
    p.GlaringProgress = value;
    expected.push_back(p);
  }
}

// The reports of a run whose groups were all marked changed, without the
// solver's (see WithoutSolverReports), over `blobLevels` levels of the blob
// search (none when it is skipped) and `lightSources` light sources.
std::vector<UpdateProgress> ExpectedFirstRunReports(uint32_t blobLevels, size_t lightSources) {
  std::vector<UpdateProgress> expected{UpdateProgress{}};
  UpdateProgress p;
  p.Status = L"StatusLoadingString";
  for (double value : {12.5, 25.0, 37.5, 50.0, 62.5, 75.0, 87.5, 100.0}) {
    p.LoadingProgress = value;
    expected.push_back(p);
  }
  // Each tone mapper reports its new status first and its end with 100.
  p.Status = L"StatusTonemappingString";
  expected.push_back(p);
  p.TonemappingProgress = 100.0;
  expected.push_back(p);
  p.Status = L"StatusTonemappingMai";
  expected.push_back(p);
  expected.push_back(p);
  // Blob detection: the record unchanged, each level, then 100.
  p.Status = L"StatusBlobdetectionString";
  expected.push_back(p);
  for (uint32_t n = 0; n < blobLevels; ++n) {
    p.BlobdetectionProgress = (n + 1) * 100.0 / (blobLevels + 1);
    expected.push_back(p);
  }
  p.BlobdetectionProgress = 100.0;
  expected.push_back(p);
  // One filter serves the whole run: the first glare stage builds it, those
  // of the other light sources and of all bright pixels only convolve.
  for (size_t i = 0; i <= lightSources; ++i) {
    const std::wstring status = i < lightSources ? L"StatusGlaringString" + std::to_wstring(i) : L"StatusGlaringString";
    if (i == 0) {
      AppendGlareWithFilterBuild(expected, p, status);
    } else {
      AppendGlareWithoutFilterBuild(expected, p, status);
    }
  }
  p.Status = L"StatusDisplayingString";
  p.DisplayingProgress = 50.0;
  expected.push_back(p);
  p.Status = L"StatusDoneString";
  p.DisplayingProgress = 100.0;
  expected.push_back(p);
  return expected;
}

// The line with each duration after "took " replaced by "#"; a duration must
// have exactly two decimals.
std::wstring WithoutDurations(const std::wstring& line) {
  std::wstring result;
  size_t pos = 0;
  for (size_t found; (found = line.find(L"took ", pos)) != std::wstring::npos;) {
    result += line.substr(pos, found + 5 - pos);
    size_t end = found + 5;
    while (end < line.size() && std::iswdigit(line[end])) ++end;
    const bool twoDecimals = end + 2 < line.size() && line[end] == L'.' && std::iswdigit(line[end + 1]) &&
                             std::iswdigit(line[end + 2]) && !std::iswdigit(line[end + 3]);
    result += twoDecimals ? L"#" : L"?";
    pos = twoDecimals ? end + 3 : end;
  }
  return result + line.substr(pos);
}

TEST_F(PanelTest, OpenProcessAndPresentASamplePhotograph) {
  auto panel = MakeReadyPanel();
  const std::filesystem::path sample = SamplePath("studio.hdr");
  ASSERT_TRUE(Open(*panel, sample));
  EXPECT_EQ(LogMessages(*panel).back(), L"Loaded image \"studio.hdr\"");
  EXPECT_TRUE(TemporaryFiles().empty()) << "the temporary copy is left behind";
  EXPECT_EQ(panel->GetImageDetailsView(), nullptr);
  EXPECT_EQ(panel->imageDetails.width, 1024u);
  EXPECT_EQ(panel->imageDetails.height, 512u);
  EXPECT_EQ(panel->lightSourceGlareTextures.size(), 8u);
  EXPECT_EQ(panel->apertureTexture.GetWidth(), 1024u);  // d = 1024 for c = 1024
  EXPECT_EQ(panel->glareTexture.GetWidth(), 1024u);

  const uint64_t framesBefore = panel->FrameCount();
  ProgressLog progress;
  ASSERT_TRUE(Process(*panel, MakeParameters(), &progress));
  std::vector<UpdateProgress> reports = progress.Reports();
  EXPECT_GT(DropSolverReports(reports), 0u) << "the solver never reported";
  EXPECT_EQ(reports, ExpectedFirstRunReports(0, panel->lightSourcePositions.size()));
  const std::vector<std::wstring> log = LogMessages(*panel);
  EXPECT_EQ(WithoutDurations(log.back()),
            L"Started computation. Parameters: Contrast factor = 0.40 (changed), Wavelengths = 380.00 to 770.00 "
            L"(changed), Blob threshold = 0.00 (changed), Light threshold = 0.90 (changed), Color map = none "
            L"(changed), Glare intensity = 1.00 (changed). Computation took # milli seconds.Local TMO took #ms; "
            L"Global TMO took #ms;Blob detction took #ms;Glare took #ms.");
  ASSERT_TRUE(ProcessUiUntil([&] { return panel->FrameCount() > framesBefore; })) << "nothing was presented";

  // GPU reductions against double-precision sums over the same decoded pixels:
  // float partial sums over half a million texels stay well within 1e-4 relative;
  // minima and maxima are exact up to the luminance's rounding.
  const CpuStatistics cpu = ComputeOnCpu(sample);
  const auto view = panel->GetImageDetailsView();
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->FileName(), L"studio");
  EXPECT_EQ(view->FileType(), L".hdr");
  EXPECT_EQ(view->Format(), L"DXGI_FORMAT_R32G32B32A32_FLOAT");
  const double n = static_cast<double>(cpu.count);
  auto near = [](double actual, double expected) {
    return std::abs(actual - expected) <= 1e-4 * std::abs(expected) + 1e-7;
  };
  EXPECT_TRUE(near(view->AverageColor()->Red(), cpu.sum[0] / n)) << view->AverageColor()->Red();
  EXPECT_TRUE(near(view->AverageColor()->Green(), cpu.sum[1] / n));
  EXPECT_TRUE(near(view->AverageColor()->Blue(), cpu.sum[2] / n));
  EXPECT_EQ(view->MaxRed()->Red(), cpu.max[0]);
  EXPECT_EQ(view->MaxGreen()->Green(), cpu.max[1]);
  EXPECT_EQ(view->MaxBlue()->Blue(), cpu.max[2]);
  EXPECT_EQ(view->MinRed()->Red(), cpu.min[0]);
  EXPECT_EQ(view->MinGreen()->Green(), cpu.min[1]);
  EXPECT_EQ(view->MinBlue()->Blue(), cpu.min[2]);
  EXPECT_TRUE(near(view->MaxLuminance()->Red(), cpu.luminanceMax));
  EXPECT_TRUE(near(view->MinLuminance()->Red(), cpu.luminanceMin));
  EXPECT_TRUE(near(view->AverageLuminance()->Red(), cpu.luminanceSum / n));
  EXPECT_TRUE(near(view->LogAverageLuminance()->Red(), std::exp(cpu.logSum / n)))
      << view->LogAverageLuminance()->Red() << " " << std::exp(cpu.logSum / n);

  // The same snapshot again: nothing marked, the statistics only report.
  ProgressLog second;
  ASSERT_TRUE(Process(*panel, MakeParameters(), &second));
  std::vector<UpdateProgress> expected = ExpectedFirstRunReports(0, 0);
  expected.erase(expected.begin() + 2, expected.begin() + 8);  // 12.5, then 100 at once
  // Nothing new for the light sources; the glare of all bright pixels only composites.
  const auto glare = std::find_if(expected.begin(), expected.end(),
                                  [](const UpdateProgress& r) { return r.Status == L"StatusGlaringString"; });
  const auto displaying = std::find_if(glare, expected.end(),
                                       [](const UpdateProgress& r) { return r.Status == L"StatusDisplayingString"; });
  expected.erase(glare + 1, displaying - 1);
  std::vector<UpdateProgress> secondReports = second.Reports();
  EXPECT_EQ(DropSolverReports(secondReports), 0u) << "the local tone mapper ran without a change";
  EXPECT_EQ(secondReports, expected);
  EXPECT_EQ(WithoutDurations(LogMessages(*panel).back()),
            L"Started computation. Parameters: Contrast factor = 0.40, Wavelengths = 380.00 to 770.00, Blob "
            L"threshold = 0.00, Light threshold = 0.90, Color map = none, Glare intensity = 1.00. Computation took # "
            L"milli seconds.Local TMO took #ms; Global TMO took #ms;Blob detction took #ms;Glare took #ms.");
  EXPECT_EQ(panel->GetImageDetailsView()->MaxRed()->Red(), cpu.max[0]);
}

TEST_F(PanelTest, RunLogTimesEachStageBetweenItsOwnMarks) {
  // A small gradient whose brightest corner makes a light source.
  auto panel = PanelWithImage(32, 16);
  ASSERT_TRUE(Process(*panel, MakeParameters()));
  {
    // The run below then renders every light source's glare again.
    concurrency::critical_section::scoped_lock lock(panel->criticalSection);
    panel->changes.Raise(Lumivex::kWavelengthChanged);
    panel->changes.Raise(Lumivex::kLightThresholdChanged);
  }
  // Time stands still but for the first report of each status, which moves it
  // by that status's own span: each duration of the line is then the sum of
  // the spans reported inside its stage.
  const std::vector<std::pair<std::wstring, int64_t>> spans = {
      {L"StatusIdleString", 1},         {L"StatusLoadingString", 2},        {L"StatusTonemappingString", 4},
      {L"StatusTonemappingMai", 8},     {L"StatusBlobdetectionString", 16}, {L"StatusGlaringString", 64},
      {L"StatusDisplayingString", 128}, {L"StatusDoneString", 256},
  };
  constexpr int64_t kSourceSpan = 32;  // "StatusGlaringString" and a light source's index
  const int64_t second = 1797329322LL * lumivex::diagnostics::kTicksPerSecond;
  // The run starts 1 ms before a second ends and lasts longer than that.
  lumivex::diagnostics::FakeClock clock(second - 2 * lumivex::diagnostics::kTicksPerMillisecond);
  std::vector<std::wstring> seen;
  size_t sources = 0;
  const Lumivex::ProgressReporter reporter([&](const UpdateProgress& p) {
    if (std::find(seen.begin(), seen.end(), p.Status) != seen.end()) return;
    seen.push_back(p.Status);
    int64_t span = 0;
    for (const auto& [status, ms] : spans) span = status == p.Status ? ms : span;
    if (span == 0 && p.Status.starts_with(L"StatusGlaringString")) {
      span = kSourceSpan;
      ++sources;
    }
    EXPECT_NE(span, 0) << Narrow(p.Status);
    clock.AdvanceTicks(span * lumivex::diagnostics::kTicksPerMillisecond);
  });
  {
    lumivex::diagnostics::ScopedClock scoped(clock);
    ASSERT_TRUE(panel->RunProcessing(reporter));
  }
  ASSERT_GT(sources, 0u) << "the image has no light source";
  const std::wstring log = panel->GetLog();
  const size_t lineStart = log.rfind(L'\n', log.size() - 2) + 1;
  const std::wstring line = log.substr(lineStart, log.size() - 1 - lineStart);
  const std::wstring glare = std::to_wstring(kSourceSpan * static_cast<int64_t>(sources));
  const std::wstring total =
      std::to_wstring(2 + 4 + 8 + 16 + kSourceSpan * static_cast<int64_t>(sources) + 64 + 128 + 256);
  // Stamped with the run's start, in the second before its end.
  EXPECT_EQ(line.substr(0, 20), Lumivex::FormatLogTime(second - 1) + L" ");
  EXPECT_TRUE(line.ends_with(L"Computation took " + total +
                             L".00 milli seconds.Local TMO took 4.00ms; Global TMO took 8.00ms;"
                             L"Blob detction took 16.00ms;Glare took " +
                             glare + L".00ms."))
      << Narrow(line);
}

}  // namespace
}  // namespace enginetest
