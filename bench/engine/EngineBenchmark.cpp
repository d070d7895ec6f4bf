// Open + first processing run of the sample photograph resized to 1024 x 512
// and 4096 x 2048. Reports the time of each stage, the statistics stage in
// units of one full-image Copy pass, and the growth of the resident memory
// against the bytes of the textures the panel makes. Then, on the 1024 x 512
// image with eight light sources, the time of a pointer event that
// recomposes the glare image, and the frame time of the light-source
// animation without its waits.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QThread>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "PanelBenchSupport.h"
#include "bench/BenchChecks.h"
#include "engine/HdrPanel.h"
#include "platform/async/QtDispatcher.h"
#include "platform/storage/ApplicationData.h"

namespace {

using namespace Lumivex;
using namespace benchsupport;
using Clock = std::chrono::steady_clock;

class BenchPanel : public HdrPanel {
 public:
  using HdrPanel::animationWait;
  using HdrPanel::ComputeImageStatistics;
  using HdrPanel::context;
  using HdrPanel::criticalSection;
  using HdrPanel::device;
  using HdrPanel::imageDetails;
  using HdrPanel::inputTexture;
  using HdrPanel::lightSourceGlareEnabled;
  using HdrPanel::lightSourceLuminances;
  using HdrPanel::lightSourcePositions;
  using HdrPanel::outputParameters;
  using HdrPanel::pendingHover;
  using HdrPanel::scratchTexture;
  using HdrPanel::textureOperations;
};

long PeakResidentKilobytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

std::shared_ptr<ParametersView> Parameters() {
  auto p = DefaultParameters();
  p->Output()->DisplayOutput(DisplayOutputId::Input);
  return p;
}

void OpenAndFirstRun(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const int height = width / 2;
  const std::filesystem::path sample = ResizedSample("lumivex-bench-", width, height);
  if (sample.empty()) {
    state.SkipWithError("oiiotool could not resize the sample");
    return;
  }
  for (auto _ : state) {
    BenchPanel panel;
    const size_t mark = LogMark(panel);
    Await(panel.InitializeAsync());
    const long memoryBefore = PeakResidentKilobytes();

    const auto t0 = Clock::now();
    const bool opened = Await(panel.LoadImageFileAsync(Windows::Storage::StorageFile(sample)));
    const auto t1 = Clock::now();
    if (!Succeeded(state, panel, mark, opened, "open")) break;
    // The statistics stage alone, as the first run would do it.
    ProgressReporter reporter([](const UpdateProgress&) {});
    UpdateProgress progress;
    panel.ComputeImageStatistics(reporter, progress);
    const auto t2 = Clock::now();
    // The rest of the first run (statistics now skipped): tone mapping, light
    // sources, glare, presentation and the log line.
    const bool ran = Await(panel.ProcessAsync(Parameters()));
    const auto t3 = Clock::now();
    if (!Succeeded(state, panel, mark, ran, "the first run")) break;

    // One full-image Copy pass, completed by reading back one texel-sized result.
    double copyMs = 0;
    benchcheck::Calls calls;
    {
      concurrency::critical_section::scoped_lock lock(panel.criticalSection);
      auto levels =
          panel.textureOperations.CreateReductionPyramid(panel.device.Get(), 2, 2, DXGI_FORMAT_R32G32B32A32_FLOAT);
      auto finish = [&] {
        panel.textureOperations.ReadBackTexture(panel.device.Get(), panel.context.Get(), levels[0]);
      };
      finish();
      constexpr int kCopies = 8;
      const auto c0 = Clock::now();
      for (int i = 0; i < kCopies; ++i) {
        calls.Note(panel.textureOperations.Copy(panel.context.Get(), panel.scratchTexture, panel.inputTexture), "Copy");
      }
      finish();
      copyMs = Milliseconds(Clock::now() - c0) / kCopies;
    }
    // What one new image-size float texture costs (the open makes 22 of them).
    const auto k0 = Clock::now();
    {
      RenderTexture fresh;
      calls.Note(fresh.Create(panel.device.Get(), width, height, DXGI_FORMAT_R32G32B32A32_FLOAT), "a texture creation");
    }
    const double createMs = Milliseconds(Clock::now() - k0);
    if (!calls.Succeeded(state) || !benchcheck::DeviceWorked(state, panel.device.Get())) break;
    const double grown = (PeakResidentKilobytes() - memoryBefore) * 1024.0;
    const double textures = KeptTextureBytes(width, height);

    state.counters["open_ms"] = Milliseconds(t1 - t0);
    state.counters["statistics_ms"] = Milliseconds(t2 - t1);
    state.counters["run_rest_ms"] = Milliseconds(t3 - t2);
    state.counters["copy_pass_ms"] = copyMs;
    state.counters["texture_create_ms"] = createMs;
    state.counters["statistics_in_copy_passes"] = Milliseconds(t2 - t1) / copyMs;
    state.counters["peak_growth_MB"] = grown / 1e6;
    state.counters["textures_MB"] = textures / 1e6;
    state.counters["memory_ratio"] = grown / textures;
  }
}

BENCHMARK(OpenAndFirstRun)->Arg(1024)->Arg(4096)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// A processed 1024 x 512 image with eight light sources on a swap chain of its size.
bool PrepareGlarePanel(BenchPanel& panel, benchmark::State& state) {
  const std::filesystem::path sample = ResizedSample("lumivex-bench-", 1024, 512);
  if (sample.empty()) {
    state.SkipWithError("oiiotool could not resize the sample");
    return false;
  }
  const size_t mark = LogMark(panel);
  Await(panel.InitializeAsync());
  if (!Succeeded(state, panel, mark, Await(panel.LoadImageFileAsync(Windows::Storage::StorageFile(sample))), "open") ||
      !Succeeded(state, panel, mark, Await(panel.ProcessAsync(Parameters())), "the run")) {
    return false;
  }
  panel.SizeChanged.Raise(panel, ui::SizeChangedEventArgs{{1024.0f, 512.0f}});
  while (!panel.AttachedSwapChain()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  concurrency::critical_section::scoped_lock lock(panel.criticalSection);
  panel.lightSourcePositions.clear();
  panel.lightSourceLuminances.clear();
  for (int i = 0; i < 8; ++i) {
    // A row of sources 100 pixels apart, ten pixels each.
    panel.lightSourcePositions.emplace_back();
    for (int p = 0; p < 10; ++p) {
      panel.lightSourcePositions.back().emplace_back((100.0f * (i + 1) + p + 0.5f) / 1024.0f, 256.5f / 512.0f);
    }
    panel.lightSourceLuminances.emplace_back(10, 50.0f);
  }
  panel.lightSourceGlareEnabled.assign(8, true);
  panel.outputParameters.showIntermediateResults = true;
  return true;
}

void HoverThatRecomposes(benchmark::State& state) {
  BenchPanel panel;
  if (!PrepareGlarePanel(panel, state)) return;
  const size_t mark = LogMark(panel);
  int event = 0;
  for (auto _ : state) {
    // On a source and off it in turn: every event changes the flags.
    const float x = (event++ % 2 == 0) ? 100.0f * (1 + event % 8) + 3.0f : 50.0f;
    ui::PointerRoutedEventArgs args(&panel, {x, 256.0f}, ui::VirtualKeyModifiers::None);
    panel.OnPointer(nullptr, args);
    while (panel.pendingHover) QCoreApplication::processEvents();
  }
  // Checked once at the end: a look per event would be timed with it.
  Succeeded(state, panel, mark, true, "a pointer event");
}
BENCHMARK(HoverThatRecomposes)->Iterations(40)->Unit(benchmark::kMillisecond)->UseRealTime();

void LightSourceAnimationFrame(benchmark::State& state) {
  BenchPanel panel;
  if (!PrepareGlarePanel(panel, state)) return;
  panel.animationWait = [](unsigned int) {};
  // The composite, seven highlight frames and the composite again per source, the output at the end.
  constexpr int kFrames = 1 + 8 * (7 + 1) + 1;
  for (auto _ : state) {
    const size_t mark = LogMark(panel);
    const auto t0 = Clock::now();
    const bool ran = Await(panel.StartAnimationAsync(Parameters()));
    state.counters["frame_ms"] = Milliseconds(Clock::now() - t0) / kFrames;
    if (!Succeeded(state, panel, mark, ran, "the animation")) break;
  }
}
BENCHMARK(LightSourceAnimationFrame)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return RunPanelBenchmarks(argc, argv, "lumivex-bench-"); }
