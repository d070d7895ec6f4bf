// Images at the device's limits. FailedOpen: the resident memory after a
// failed open against before it, for a valid image too large for the device
// (8192 x 8192, made by oiiotool), for an open whose image textures fail
// (2048 x 2048, the failure injected after some were made), and for the file
// named by LUMIVEX_BENCH_FAILING_FILE when it is set. LargeImage: a generated
// image of each size opened and run once (with its glare where the device
// holds it) and once more after a contrast change, or refused, with the peak
// resident memory, the times and the device memory the panel counts.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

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
    // The reason for a refusal is in the lines before the last.
    if (!opened) std::wcerr << panel.GetLog();
    // The open's figures alone, for a size whose run the machine cannot hold beside other work.
    if (opened && !std::getenv("LUMIVEX_BENCH_OPEN_ONLY")) {
      auto parameters = LightSourceParameters();
      const bool ran = Await(panel.ProcessAsync(parameters)) && !Failed(panel);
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
