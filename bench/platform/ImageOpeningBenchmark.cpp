// The cost of reading a photograph in the decoder process against reading it
// in this process: the 1024 x 512 and 4096 x 2048 Radiance files are the
// sample photograph scaled (nearest pixel) to those sizes. Then every file of
// the hostile corpus, refused in the decoder process, against the bundled
// 1024 x 512 sample opened in the same run: the time as a multiple of the
// sample's, and the decoding process's peak resident memory.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/BenchChecks.h"
#include "platform/diagnostics/DebugOutput.h"
#include "platform/imaging/DecoderProcess.h"
#include "platform/imaging/DirectXTex.h"
#include "platform/imaging/InProcessReading.h"

namespace {

using namespace DirectX;

std::filesystem::path Photograph(size_t width, size_t height) {
  const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                     ("lumivex-bench-" + std::to_string(width) + "x" + std::to_string(height) + ".hdr");
  if (std::filesystem::exists(path)) return path;
  ScratchImage sample;
  if (FAILED(detail::ReadInProcess(detail::ReaderKind::Hdr, LUMIVEX_SAMPLES_DIR "/studio.hdr", sample)))
    throw std::runtime_error("no sample photograph");
  const Image& from = *sample.GetImage(0, 0, 0);
  ScratchImage scaled;
  scaled.Initialize2D(from.format, width, height, 1, 1);
  const Image& to = *scaled.GetImage(0, 0, 0);
  for (size_t y = 0; y < height; ++y) {
    for (size_t x = 0; x < width; ++x) {
      const size_t sx = x * from.width / width, sy = y * from.height / height;
      std::memcpy(to.pixels + y * to.rowPitch + 16 * x, from.pixels + sy * from.rowPitch + 16 * sx, 16);
    }
  }
  if (FAILED(SaveToHDRFile(to, path.wstring().c_str()))) throw std::runtime_error("cannot write");
  return path;
}

void BM_OpenInDecoderProcess(benchmark::State& state) {
  const auto path = Photograph(state.range(0), state.range(1)).wstring();
  ScratchImage image;
  // The decoder server starts once per program run, at its first read.
  if (!benchcheck::Succeeded(state, LoadFromHDRFile(path.c_str(), nullptr, image), "the read")) return;
  for (auto _ : state) {
    if (!benchcheck::Succeeded(state, LoadFromHDRFile(path.c_str(), nullptr, image), "the read")) break;
    benchmark::DoNotOptimize(image.GetPixels());
  }
}

void BM_OpenInProcess(benchmark::State& state) {
  const auto path = Photograph(state.range(0), state.range(1));
  ScratchImage image;
  for (auto _ : state) {
    if (!benchcheck::Succeeded(state, detail::ReadInProcess(detail::ReaderKind::Hdr, path, image), "the read")) break;
    benchmark::DoNotOptimize(image.GetPixels());
  }
}

BENCHMARK(BM_OpenInProcess)->Args({1024, 512})->Args({4096, 2048})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenInDecoderProcess)->Args({1024, 512})->Args({4096, 2048})->Unit(benchmark::kMillisecond)->UseRealTime();

detail::ReaderKind KindOf(const std::filesystem::path& path) {
  const std::string type = path.extension().string();
  return type == ".dds"   ? detail::ReaderKind::Dds
         : type == ".tga" ? detail::ReaderKind::Tga
         : type == ".hdr" ? detail::ReaderKind::Hdr
                          : detail::ReaderKind::Wic;
}

// Mean seconds of one open of the sample, once measured.
std::atomic<double> theSampleSeconds{0};

// One open in the decoder process, timed by hand so that its time can be set
// against the sample's; the decoding process's peak memory as a counter.
void OpenAndCount(benchmark::State& state, const std::filesystem::path& path, bool refused) {
  const detail::ReaderKind kind = KindOf(path);
  ScratchImage image;
  detail::DecoderUsage usage;
  // The decoder server starts at the first read of the run.
  detail::ReadInDecoderProcess(detail::ReaderName(kind), path, image);
  double seconds = 0;
  uint64_t peak = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const HRESULT hr =
        detail::ReadInDecoderProcess(detail::ReaderName(kind), path, image, detail::DefaultDecoderLimits(), &usage);
    const auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    if (FAILED(hr) != refused) {
      state.SkipWithError(refused ? "a hostile file was read" : "the sample could not be read");
      return;
    }
    seconds += std::chrono::duration<double>(end - start).count();
    peak = std::max(peak, usage.peakResidentBytes);
  }
  const double mean = seconds / static_cast<double>(state.iterations());
  if (!refused) theSampleSeconds = mean;
  state.counters["child_peak_MiB"] = static_cast<double>(peak) / (1 << 20);
  state.counters["file_bytes"] = static_cast<double>(std::filesystem::file_size(path));
  if (refused && theSampleSeconds > 0) state.counters["x_sample"] = mean / theSampleSeconds;
}

void BM_OpenSample(benchmark::State& state) { OpenAndCount(state, LUMIVEX_SAMPLES_DIR "/studio.hdr", false); }
BENCHMARK(BM_OpenSample)->Unit(benchmark::kMillisecond)->UseManualTime();

// Registered after the sample, so that they run after it.
void RegisterHostileFiles() {
  std::vector<std::filesystem::path> corpus;
  for (const auto& entry : std::filesystem::directory_iterator(LUMIVEX_HOSTILE_DIR)) corpus.push_back(entry.path());
  std::sort(corpus.begin(), corpus.end());
  for (const std::filesystem::path& file : corpus) {
    benchmark::RegisterBenchmark(("BM_RefuseHostile/" + file.filename().string()).c_str(),
                                 [file](benchmark::State& state) { OpenAndCount(state, file, true); })
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime();
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The refusals' reasons would drown the figures.
  lumivex::diagnostics::SetDebugSink([](std::wstring_view) {});
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RegisterHostileFiles();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
