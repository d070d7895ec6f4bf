// Images at the device's limits. FailedOpen: the resident memory after a
// failed open against before it, for a valid image too large for the device
// (8192 x 8192, made by oiiotool), for an open whose image textures fail
// (2048 x 2048, the failure injected after some were made), and for the file
// named by LUMIVEX_BENCH_FAILING_FILE when it is set. LargeImage: a generated
// image of each size opened and run once (with its glare where the device
// holds it) and once more after a contrast change, or refused, with the peak
// resident memory, the device's live memory at its peak in the first run, the
// times and the device memory the panel counts. The
// first run prints each stage as it ends, and of each glare call the
// filter's build apart from its convolution, so that a long run shows how far
// it got.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "PanelBenchSupport.h"
#include "engine/HdrPanel.h"
#include "engine/ImageSizeLimit.h"
#include "platform/d3d11/Testing.h"

namespace {

using namespace Lumivex;
using namespace benchsupport;
using Clock = std::chrono::steady_clock;

// The panel with its device in reach, for the device's own figures.
class BenchPanel : public HdrPanel {
 public:
  ~BenchPanel() override { EndWorkers(); }
  using HdrPanel::device;
  // Waits for the device's work so far, by a read-back; on the run's worker,
  // from a progress report.
  void Settle() {
    if (!probe.GetTexture()) probe.Create(device.Get(), 1, 1, DXGI_FORMAT_R32G32B32A32_FLOAT);
    textureOperations.ReadBackTexture(device.Get(), context.Get(), probe);
  }

 private:
  RenderTexture probe;
};

// A run reports success even when a stage threw; the log tells.
bool Failed(const HdrPanel& panel) { return panel.GetLog().find(L"An exception occurred") != std::wstring::npos; }

std::string LastLine(const HdrPanel& panel) {
  std::wstring log = panel.GetLog();
  while (!log.empty() && (log.back() == L'\n' || log.back() == L'\r')) log.pop_back();
  const size_t start = log.find_last_of(L'\n');
  const std::wstring line = start == std::wstring::npos ? log : log.substr(start + 1);
  return std::string(line.begin(), line.end());
}

double ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return double(resident) * double(sysconf(_SC_PAGESIZE));
}

// A grey w x h image of `type` made by oiiotool; empty on failure.
std::filesystem::path Generated(int width, int height, const std::string& type) {
  const auto folder = std::filesystem::temp_directory_path() / ("lumivex-image-size-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  const auto path = folder / ("grey-" + std::to_string(width) + "x" + std::to_string(height) + type);
  if (!std::filesystem::exists(path)) {
    const std::string command = std::string(OIIOTOOL) + " --pattern constant:color=0.5,0.4,0.3 " +
                                std::to_string(width) + "x" + std::to_string(height) + " 3 -o " + path.string();
    if (std::system(command.c_str()) != 0) return {};
  }
  return path;
}

// The stages of one run from its progress reports, each printed to stderr as
// the next begins. A glare call's filter ends at its last report of 25 after
// one of 12.5; the convolution and the composite take the rest of the call.
// The device's work is recorded ahead of its execution: `settle` waits for
// it at each of these marks, so that a stage's time holds its own work.
class StageLog {
 public:
  StageLog(const ProcessingOperation& run, std::function<void()> settle) : settle(std::move(settle)) {
    run.Progress([this](ProcessingOperation, const UpdateProgress& p) { Report(p); });
  }
  void End() {
    std::lock_guard guard(mutex);
    EndStage(Clock::now());
    status.clear();
  }

 private:
  void Report(const UpdateProgress& p) {
    std::lock_guard guard(mutex);
    const bool glare = p.Status.rfind(L"StatusGlaringString", 0) == 0;
    const bool filterEnds = glare && p.Status == status && filterStarted && p.GlaringProgress == 25.0;
    if (p.Status != status || filterEnds) settle();
    const auto now = Clock::now();
    if (p.Status != status) {
      EndStage(now);
      status = p.Status;
      start = now;
      filterStarted = false;
      filterEnd.reset();
    }
    if (glare) {
      if (p.GlaringProgress == 12.5) filterStarted = true;
      if (filterEnds) filterEnd = now;
    }
  }
  void EndStage(Clock::time_point now) {
    if (status.empty()) return;
    const std::string name(status.begin(), status.end());
    std::fprintf(stderr, "stage %s: %.1f s", name.c_str(), Milliseconds(now - start) / 1e3);
    if (filterEnd) {
      std::fprintf(stderr, " (glare filter %.1f s, convolution and composite %.1f s)",
                   Milliseconds(*filterEnd - start) / 1e3, Milliseconds(now - *filterEnd) / 1e3);
    }
    std::fprintf(stderr, ", peak resident %.0f MB\n", PeakResidentBytes() / 1e6);
    std::fflush(stderr);
  }

  std::function<void()> settle;
  std::mutex mutex;
  std::wstring status;
  Clock::time_point start;
  bool filterStarted = false;
  std::optional<Clock::time_point> filterEnd;
};

// The device's live memory at its highest while it lives, sampled every
// millisecond: what the panel's count of a run is measured against.
class DevicePeak {
 public:
  explicit DevicePeak(ID3D11Device* device)
      : sampler([this, device](std::stop_token stop) {
          while (!stop.stop_requested()) {
            peak = std::max(peak.load(), d3d11test::GetMemoryCounters(device).liveBytes);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
        }) {}
  double Bytes() const { return double(peak.load()); }

 private:
  std::atomic<uint64_t> peak{0};
  std::jthread sampler;
};

enum FailingOpen { kTooLarge, kTexturesFail, kNamedFile };

void FailedOpen(benchmark::State& state) {
  const auto kind = static_cast<FailingOpen>(state.range(0));
  std::filesystem::path file;
  if (kind == kTooLarge) file = Generated(8192, 8192, ".png");
  if (kind == kTexturesFail) file = Generated(2048, 2048, ".png");
  if (kind == kNamedFile) {
    const char* named = std::getenv("LUMIVEX_BENCH_FAILING_FILE");
    if (!named) {
      state.SkipWithError("LUMIVEX_BENCH_FAILING_FILE is not set");
      return;
    }
    file = named;
  }
  const std::filesystem::path before = ResizedSample("lumivex-image-size-bench-", 256, 128);
  if (file.empty() || before.empty()) {
    state.SkipWithError("oiiotool could not make the images");
    return;
  }
  for (auto _ : state) {
    HdrPanel panel;
    Await(panel.InitializeAsync());
    if (!Await(panel.LoadImageFileAsync(Windows::Storage::StorageFile(before))) ||
        !Await(panel.ProcessAsync(LightSourceParameters())) || Failed(panel)) {
      state.SkipWithError("the first image did not open and run");
      return;
    }
    const double start = ResidentBytes();
    if (kind == kTexturesFail) {
      // Past the source and the first eight image textures with their depth buffers.
      d3d11test::InjectVulkanResult(d3d11test::VulkanCall::CreateImage, -2 /* out of device memory */, 17);
    }
    bool opened = false;
    const auto t0 = Clock::now();
    try {
      opened = Await(panel.LoadImageFileAsync(Windows::Storage::StorageFile(file)));
    } catch (...) {
    }
    state.counters["refusal_ms"] = Milliseconds(Clock::now() - t0);
    d3d11test::ClearVulkanInjection();
    if (opened) {
      state.SkipWithError("the open did not fail");
      return;
    }
    const double end = ResidentBytes();
    state.counters["before_MB"] = start / 1e6;
    state.counters["after_MB"] = end / 1e6;
    state.counters["kept_MB"] = (end - start) / 1e6;
    state.counters["peak_MB"] = PeakResidentBytes() / 1e6;
    state.SetLabel(LastLine(panel));
  }
}
BENCHMARK(FailedOpen)
    ->ArgName("kind")
    ->Arg(kTooLarge)
    ->Arg(kTexturesFail)
    ->Arg(kNamedFile)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void LargeImage(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  // The photograph, for its light sources; a grey PNG where only the open matters.
  const std::filesystem::path file =
      state.range(2) ? Generated(width, height, ".png") : ResizedSample("lumivex-image-size-bench-", width, height);
  if (file.empty()) {
    state.SkipWithError("oiiotool could not make the image");
    return;
  }
  for (auto _ : state) {
    BenchPanel panel;
    Await(panel.InitializeAsync());
    const auto t0 = Clock::now();
    const bool opened = Await(panel.LoadImageFileAsync(Windows::Storage::StorageFile(file)));
    const auto t1 = Clock::now();
    state.counters["opened"] = opened;
    state.counters["open_ms"] = Milliseconds(t1 - t0);
    std::fprintf(stderr, "%d x %d: open %.1f s, %s\n", width, height, Milliseconds(t1 - t0) / 1e3,
                 opened ? "opened" : "refused");
    std::fflush(stderr);
    // What the open said about the glare, at once.
    if (opened) std::wcerr << panel.GetLog() << std::flush;
    // The reason for a refusal is in the lines before the last.
    if (!opened) std::wcerr << panel.GetLog();
    // The open's figures alone, for a size whose run the machine cannot hold beside other work.
    if (opened && !std::getenv("LUMIVEX_BENCH_OPEN_ONLY")) {
      auto parameters = LightSourceParameters();
      const DevicePeak devicePeak(panel.device.Get());
      const ProcessingOperation run = panel.ProcessAsync(parameters);
      StageLog stages(run, [&panel] { panel.Settle(); });
      const bool ran = Await(run) && !Failed(panel);
      stages.End();
      state.counters["device_peak_MB"] = devicePeak.Bytes() / 1e6;
      const auto t2 = Clock::now();
      state.counters["ran"] = ran;
      state.counters["first_run_s"] = Milliseconds(t2 - t1) / 1e3;
      state.counters["device_live_MB"] = double(d3d11test::GetMemoryCounters(panel.device.Get()).liveBytes) / 1e6;
      // A contrast change: both tone mappings and the bright pixels again.
      parameters = LightSourceParameters();
      parameters->Mantiuk06()->ContrastFactor(0.6f);
      const bool changed = Await(panel.ProcessAsync(parameters)) && !Failed(panel);
      state.counters["contrast_ok"] = changed;
      state.counters["contrast_s"] = Milliseconds(Clock::now() - t2) / 1e3;
      state.counters["glare"] = panel.GetLog().find(L"The glare is left out") == std::wstring::npos;
    }
    state.counters["peak_MB"] = PeakResidentBytes() / 1e6;
    // What the panel counts for the run: with the glare where it runs, without it otherwise.
    const DeviceCapacity capacity = CapacityOf(panel.device.Get());
    const bool glare = GlareSizeProblem(uint32_t(width), uint32_t(height), capacity).empty();
    state.counters["counted_MB"] = double(glare ? PeakRunBytes(uint32_t(width), uint32_t(height))
                                                : PeakRunWithoutGlareBytes(uint32_t(width), uint32_t(height))) /
                                   1e6;
    state.SetLabel(LastLine(panel));
  }
}
// One size a process: the peak resident memory is the process's.
BENCHMARK(LargeImage)
    ->ArgNames({"width", "height", "grey"})
    ->Args({1024, 512, 0})
    ->Args({2048, 1024, 0})
    ->Args({1365, 1365, 0})
    ->Args({2048, 2048, 0})
    ->Args({2730, 2730, 0})
    ->Args({2731, 2731, 0})
    ->Args({4000, 3000, 0})
    ->Args({6000, 4000, 0})
    ->Args({5792, 5792, 0})  // the largest square that opens on a device of 24 GiB
    ->Args({5793, 5793, 1})
    ->Args({16384, 16384, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return RunPanelBenchmarks(argc, argv, "lumivex-image-size-bench-"); }
