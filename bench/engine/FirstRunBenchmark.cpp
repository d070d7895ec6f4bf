// The sample photograph resized to 1024 x 512 and 2048 x 1024: the open, the
// first processing run and the peak resident memory (getrusage) over several
// open-and-run rounds in a row, against the bytes of the textures the image
// keeps; then each control's run. Times are also given in units of one
// full-image Copy pass measured in the same process.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "PanelBenchSupport.h"
#include "colormaps/BuiltInColorMaps.h"
#include "engine/HdrPanel.h"

namespace {

using namespace Lumivex;
using namespace benchsupport;
using Clock = std::chrono::steady_clock;

class BenchPanel : public HdrPanel {
 public:
  using HdrPanel::context;
  using HdrPanel::criticalSection;
  using HdrPanel::device;
  using HdrPanel::inputTexture;
  using HdrPanel::lightSourcePositions;
  using HdrPanel::scratchTexture;
  using HdrPanel::textureOperations;

  // A window of the image's size: the run presents what it shows.
  void AttachWindow(int width) {
    SizeChanged.Raise(*this, ui::SizeChangedEventArgs{{float(width), float(width / 2)}});
    while (!AttachedSwapChain()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  // A run reports success even when a stage threw; the log tells.
  bool Failed() const { return GetLog().find(L"An exception occurred") != std::wstring::npos; }

  // One full-image Copy pass, run to its end.
  double CopyPassMilliseconds() {
    concurrency::critical_section::scoped_lock lock(criticalSection);
    auto levels = textureOperations.CreateReductionPyramid(device.Get(), 2, 2, DXGI_FORMAT_R32G32B32A32_FLOAT);
    auto finish = [&] { textureOperations.ReadBackTexture(device.Get(), context.Get(), levels[0]); };
    finish();
    constexpr int kCopies = 8;
    const auto c0 = Clock::now();
    for (int i = 0; i < kCopies; ++i) textureOperations.Copy(context.Get(), scratchTexture, inputTexture);
    finish();
    return Milliseconds(Clock::now() - c0) / kCopies;
  }
};

double PeakResidentBytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_maxrss) * 1024.0;
}

// Eight light sources at most, the glare on the output.

std::filesystem::path Sample(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  std::filesystem::path sample = ResizedSample("lumivex-first-run-bench-", width, width / 2);
  if (sample.empty()) state.SkipWithError("oiiotool could not resize the sample");
  return sample;
}

void Report(benchmark::State& state, const std::string& name, double ms, double copyMs) {
  state.counters[name + "_ms"] = ms;
  state.counters[name + "_copies"] = ms / copyMs;
}

// Rounds of open and first run on one panel; the peak after the first and the last.
void FirstRun(benchmark::State& state) {
  const std::filesystem::path sample = Sample(state);
  if (sample.empty()) return;
  const int width = static_cast<int>(state.range(0));
  const int rounds = static_cast<int>(state.range(1));
  for (auto _ : state) {
    BenchPanel panel;
    Await(panel.InitializeAsync());
    panel.AttachWindow(width);
    const double initialised = PeakResidentBytes();
    double openMs = 0, runMs = 0, firstPeak = 0;
    for (int round = 0; round < rounds; ++round) {
      const auto t0 = Clock::now();
      if (!Await(panel.LoadImageFileAsync(Windows::Storage::StorageFile(sample)))) {
        state.SkipWithError("open failed");
        return;
      }
      const auto t1 = Clock::now();
      if (!Await(panel.ProcessAsync(LightSourceParameters())) || panel.Failed()) {
        state.SkipWithError("first run failed");
        return;
      }
      const auto t2 = Clock::now();
      if (round == 0) {
        openMs = Milliseconds(t1 - t0);
        runMs = Milliseconds(t2 - t1);
        firstPeak = PeakResidentBytes();
      }
    }
    if (panel.lightSourcePositions.empty()) {
      state.SkipWithError("the sample shows no light source");
      return;
    }
    const double lastPeak = PeakResidentBytes();
    const double copyMs = panel.CopyPassMilliseconds();
    const double textures = KeptTextureBytes(width, width / 2);
    Report(state, "open", openMs, copyMs);
    Report(state, "first_run", runMs, copyMs);
    state.counters["copy_pass_ms"] = copyMs;
    state.counters["light_sources"] = double(panel.lightSourcePositions.size());
    state.counters["textures_MB"] = textures / 1e6;
    state.counters["peak_first_MB"] = firstPeak / 1e6;
    state.counters["peak_last_MB"] = lastPeak / 1e6;
    state.counters["peak_first_ratio"] = firstPeak / textures;
    state.counters["peak_last_ratio"] = lastPeak / textures;
    state.counters["growth_first_ratio"] = (firstPeak - initialised) / textures;
  }
}
BENCHMARK(FirstRun)
    ->ArgNames({"width", "rounds"})
    ->Args({1024, 1})
    ->Args({1024, 10})
    ->Args({2048, 1})
    ->Args({2048, 2})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// After a first run, one run per control, each changing that control alone;
// the controls that render the light sources' glare again only when asked.
void Controls(benchmark::State& state) {
  const std::filesystem::path sample = Sample(state);
  if (sample.empty()) return;
  for (auto _ : state) {
    BenchPanel panel;
    Await(panel.InitializeAsync());
    panel.AttachWindow(static_cast<int>(state.range(0)));
    auto parameters = LightSourceParameters();
    if (!Await(panel.LoadImageFileAsync(Windows::Storage::StorageFile(sample))) ||
        !Await(panel.ProcessAsync(parameters)) || panel.Failed()) {
      state.SkipWithError("open or first run failed");
      return;
    }
    const double copyMs = panel.CopyPassMilliseconds();
    state.counters["copy_pass_ms"] = copyMs;
    auto run = [&](const char* name, auto change) {
      change(*parameters);
      const auto t0 = Clock::now();
      const bool ran = Await(panel.ProcessAsync(parameters));
      const double ms = Milliseconds(Clock::now() - t0);
      if (!ran || panel.Failed()) state.SkipWithError((std::string(name) + " run failed").c_str());
      Report(state, name, ms, copyMs);
    };
    run("glare_intensity", [](ParametersView& p) { p.Output()->GlareIntensity(2.0f); });
    run("colour_map", [](ParametersView& p) { p.Output()->SelectedColorMap(CreateColorMap(1)); });
    run("contrast", [](ParametersView& p) { p.Mantiuk06()->ContrastFactor(0.5f); });
    if (state.range(1) == 0) continue;
    // These two render every light source's glare again.
    run("light_threshold", [](ParametersView& p) { p.Blob()->LightThreshold(0.85f); });
    run("wavelength", [](ParametersView& p) { p.Glare()->WavelengthFrom(400.0f); });
  }
}
BENCHMARK(Controls)
    ->ArgName("width")
    ->Arg(1024)
    ->Arg(2048)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return RunPanelBenchmarks(argc, argv, "lumivex-first-run-bench-"); }
