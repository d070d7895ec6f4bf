// The cost of reading a photograph in the decoder process against reading it
// in this process: the 1024 x 512 and 4096 x 2048 Radiance files are the
// sample photograph scaled (nearest pixel) to those sizes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "bench/BenchChecks.h"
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

}  // namespace

BENCHMARK_MAIN();
