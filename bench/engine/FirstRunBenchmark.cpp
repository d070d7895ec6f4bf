// The sample photograph resized to 1024 x 512 and 2048 x 1024: the open, the
// first processing run and the peak resident memory (getrusage) over several
// open-and-run rounds in a row, against the bytes of the textures the image
// keeps; then each control's run. Times are also given in units of one
// full-image Copy pass measured in the same process.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "PanelBenchSupport.h"
#include "colormaps/BuiltInColorMaps.h"
#include "engine/HdrPanel.h"
#include "platform/d3d11/Testing.h"

namespace {

using namespace Lumivex;
using namespace benchsupport;
using Clock = std::chrono::steady_clock;

class BenchPanel : public HdrPanel {
 public:
  // The same light sources in every build and run: their number sets the work.
  BenchPanel() { clusteringSeed = 1; }
  using HdrPanel::animationWait;
  using HdrPanel::context;
  using HdrPanel::criticalSection;
  using HdrPanel::device;
  using HdrPanel::inputTexture;
  using HdrPanel::lightSourcePositions;
  using HdrPanel::pendingHover;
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
    double openMs = 0, runMs = 0, firstPeak = 0, creationMs = 0;
    for (int round = 0; round < rounds; ++round) {
      const auto t0 = Clock::now();
      if (!Await(panel.LoadImageFileAsync(Windows::Storage::StorageFile(sample)))) {
        state.SkipWithError("open failed");
        return;
      }
      const auto t1 = Clock::now();
      const uint64_t creation0 = d3d11test::GetCreationNanoseconds(panel.device.Get());
      if (!Await(panel.ProcessAsync(LightSourceParameters())) || panel.Failed()) {
        state.SkipWithError("first run failed");
        return;
      }
      const auto t2 = Clock::now();
      if (round == 0) {
        openMs = Milliseconds(t1 - t0);
        runMs = Milliseconds(t2 - t1);
        firstPeak = PeakResidentBytes();
        creationMs = double(d3d11test::GetCreationNanoseconds(panel.device.Get()) - creation0) / 1e6;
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
    // Of the first run, the share spent in texture and buffer creation calls.
    state.counters["creation_share"] = creationMs / runMs;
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

// Pointer events, each waited for: on a light source and off it in turn (each
// changes the glare flags, so the glare is composed again), then with Control
// held (the lens), per event.
void Pointer(benchmark::State& state, BenchPanel& panel, int width, double copyMs) {
  std::vector<std::pair<float, float>> onSources;
  {
    concurrency::critical_section::scoped_lock lock(panel.criticalSection);
    for (const auto& source : panel.lightSourcePositions)
      onSources.emplace_back(source.front().first * float(width), source.front().second * float(width / 2));
  }
  if (onSources.empty()) {
    state.SkipWithError("the sample shows no light source");
    return;
  }
  auto events = [&](const char* name, ui::VirtualKeyModifiers modifiers, bool alternate) {
    constexpr int kEvents = 16;
    const size_t mark = LogMark(panel);
    const auto t0 = Clock::now();
    for (int i = 0; i < kEvents; ++i) {
      auto at = onSources[size_t(i / 2) % onSources.size()];
      if (alternate && i % 2 == 1) at = {1.0f, 1.0f};
      ui::PointerRoutedEventArgs args(&panel, {at.first, at.second}, modifiers);
      panel.OnPointer(nullptr, args);
      while (panel.pendingHover) QCoreApplication::processEvents();
    }
    // The last event's work ends before the lock is free.
    { concurrency::critical_section::scoped_lock lock(panel.criticalSection); }
    Report(state, name, Milliseconds(Clock::now() - t0) / kEvents, copyMs);
    Succeeded(state, panel, mark, true, name);
  };
  events("hover", ui::VirtualKeyModifiers::None, true);
  events("lens", ui::VirtualKeyModifiers::Control, false);
}

// After a first run, one run per control, each changing that control alone,
// then the pointer's hover and lens and a frame of the light-source animation;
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
    Pointer(state, panel, static_cast<int>(state.range(0)), copyMs);
    panel.animationWait = [](unsigned int) {};
    const auto a0 = Clock::now();
    const bool animated = Await(panel.StartAnimationAsync(parameters));
    // The composite, seven highlight frames and the composite again per source, the output at the end.
    const double frames = 1.0 + 8.0 * double(panel.lightSourcePositions.size()) + 1.0;
    if (!animated || panel.Failed()) state.SkipWithError("the animation failed");
    Report(state, "animation_frame", Milliseconds(Clock::now() - a0) / frames, copyMs);
    if (state.range(1) == 0) continue;
    // These two render every light source's glare again.
    run("light_threshold", [](ParametersView& p) { p.Blob()->LightThreshold(0.85f); });
    run("wavelength", [](ParametersView& p) { p.Glare()->WavelengthFrom(400.0f); });
  }
}
BENCHMARK(Controls)
    ->ArgNames({"width", "relight"})
    ->Args({1024, 1})
    ->Args({2048, 0})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return RunPanelBenchmarks(argc, argv, "lumivex-first-run-bench-"); }
