// Throughput of the texture operations and the GPU FFT on a 2048 x 2048
// RGBA float texture. Each pass is reported as bytes moved (texels read and
// written) per second and as a fraction of the Copy pass's rate ("of_copy");
// the 2-D transform's wall time is to be set against FFTW on all cores
// (BM_Fftw2dForward) and against the VkFFT figure measured on this kind of
// machine (117 ms on lavapipe; VkFFT itself does not build here).
//
// Rates are wall-clock; the element-wise passes run kPassesPerWait times
// between two waits for the GPU, so the wait does not count against them.
// The device runs shaders on CPU threads: the CPU column is the process's CPU
// time (all threads), which varies less when the machine is shared.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <chrono>
#include <complex>
#include <cstdio>
#include <random>
#include <thread>
#include <vector>

#include "bench/BenchChecks.h"
#include "gpu/GpuFft.h"
#include "gpu/RenderTexture.h"
#include "gpu/TextureOperations.h"

namespace {

using Lumivex::GpuFft;
using Lumivex::RenderTexture;
using Lumivex::TextureOperations;
using Microsoft::WRL::ComPtr;

constexpr uint32_t kSize = 2048;
constexpr double kTextureBytes = double(kSize) * kSize * 16;
constexpr int kPassesPerWait = 8;

struct Gpu {
  ComPtr<ID3D11Device> device;
  ComPtr<ID3D11DeviceContext> context;
  TextureOperations operations;
  RenderTexture a, b, target;
  ComPtr<ID3D11Texture2D> staging;  // 1 x 1, to wait for the GPU
  double copyBytesPerSecond = 0;

  Gpu() {
    const D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_11_0;
    ThrowIfFailed(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, &level, 1, D3D11_SDK_VERSION,
                                    &device, nullptr, &context));
    operations.Initialize(device.Get());
    std::vector<float> texels(size_t{kSize} * kSize * 4);
    std::mt19937 generator(1);
    std::uniform_real_distribution<float> distribution(-1.0f, 1.0f);
    for (float& v : texels) v = distribution(generator);
    const D3D11_SUBRESOURCE_DATA data{texels.data(), kSize * 16, kSize * kSize * 16};
    ThrowIfFailed(a.Create(device.Get(), kSize, kSize, DXGI_FORMAT_R32G32B32A32_FLOAT, DXGI_FORMAT_UNKNOWN, &data));
    ThrowIfFailed(b.Create(device.Get(), kSize, kSize, DXGI_FORMAT_R32G32B32A32_FLOAT, DXGI_FORMAT_UNKNOWN, &data));
    ThrowIfFailed(target.Create(device.Get(), kSize, kSize, DXGI_FORMAT_R32G32B32A32_FLOAT));
    D3D11_TEXTURE2D_DESC desc{
        1, 1, 1, 1, DXGI_FORMAT_R32G32B32A32_FLOAT, {1, 0}, D3D11_USAGE_STAGING, 0, D3D11_CPU_ACCESS_READ, 0};
    ThrowIfFailed(device->CreateTexture2D(&desc, nullptr, &staging));
  }

  // Waits until every command so far has run, through a one-texel read-back.
  void Finish(ID3D11Texture2D* written) {
    const D3D11_BOX box{0, 0, 0, 1, 1, 1};
    context->CopySubresourceRegion(staging.Get(), 0, 0, 0, 0, written, 0, &box);
    D3D11_MAPPED_SUBRESOURCE mapped;
    ThrowIfFailed(context->Map(staging.Get(), 0, D3D11_MAP_READ, 0, &mapped));
    context->Unmap(staging.Get(), 0);
  }
};

Gpu& Shared() {
  static Gpu* gpu = new Gpu;
  return *gpu;
}

// Runs pass() `repeat` times per iteration, then waits for the GPU, and
// reports the rate for `bytes` moved per pass. pass() notes its calls' results.
template <class Pass>
void MeasurePasses(benchmark::State& state, double bytes, ID3D11Texture2D* written, Pass pass, int repeat = 1) {
  Gpu& gpu = Shared();
  benchcheck::Calls calls;
  pass(calls);
  gpu.Finish(written);
  for (auto _ : state) {
    for (int i = 0; i < repeat; ++i) pass(calls);
    gpu.Finish(written);
    if (!calls.Succeeded(state) || !benchcheck::DeviceWorked(state, gpu.device.Get())) return;
  }
  const double moved = bytes * repeat * state.iterations();
  state.SetBytesProcessed(static_cast<int64_t>(moved));
  state.counters["of_copy"] = benchmark::Counter(moved / gpu.copyBytesPerSecond, benchmark::Counter::kIsRate);
}

void BM_Copy(benchmark::State& state) {
  Gpu& gpu = Shared();
  MeasurePasses(
      state, 2 * kTextureBytes, gpu.target.GetTexture(),
      [&](benchcheck::Calls& calls) { calls.Note(gpu.operations.Copy(gpu.context.Get(), gpu.target, gpu.a), "Copy"); },
      kPassesPerWait);
}

void BM_LinearCombination(benchmark::State& state) {
  Gpu& gpu = Shared();
  MeasurePasses(
      state, 3 * kTextureBytes, gpu.target.GetTexture(),
      [&](benchcheck::Calls& calls) {
        calls.Note(gpu.operations.LinearCombination(gpu.context.Get(), gpu.target, gpu.a, glm::vec3(0.5f), gpu.b,
                                                    glm::vec3(2.0f)),
                   "LinearCombination");
      },
      kPassesPerWait);
}

void BM_SumWithReadBack(benchmark::State& state) {
  Gpu& gpu = Shared();
  const auto levels =
      gpu.operations.CreateReductionPyramid(gpu.device.Get(), kSize, kSize, DXGI_FORMAT_R32G32B32A32_FLOAT);
  // The source once, then every level written once and read once by the next pass.
  double levelBytes = 0;
  for (const RenderTexture& level : levels) levelBytes += double(level.width) * level.height * 16;
  MeasurePasses(state, kTextureBytes + 2 * levelBytes, levels[0].GetTexture(), [&](benchcheck::Calls& calls) {
    calls.Note(gpu.operations.Sum(gpu.context.Get(), levels, gpu.a), "Sum");
    benchmark::DoNotOptimize(gpu.operations.ReadBackTexture(gpu.device.Get(), gpu.context.Get(), levels[0]));
  });
}

GpuFft& SharedFft() {
  static GpuFft* fft = [] {
    auto* f = new GpuFft;
    f->Resize(Shared().device.Get(), Shared().context.Get(), kSize, kSize);
    f->LoadInputs(Shared().a.GetShaderResourceView(), Shared().b.GetShaderResourceView(), kSize, kSize);
    return f;
  }();
  return *fft;
}

// The radix-2 passes along rows (0) or columns (1): a whole direction, its
// rate and time given per pass.
void BM_FftPass(benchmark::State& state) {
  GpuFft& fft = SharedFft();
  const int direction = static_cast<int>(state.range(0));
  const int passes = fft.log2Sizes[direction];
  MeasurePasses(state, passes * 4 * kTextureBytes, fft.textures[0].Get(),
                [&](benchcheck::Calls&) { fft.Run(direction, 0); });
  state.counters["ms_per_pass"] = benchmark::Counter(passes * state.iterations() / 1000.0,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Fft2dForward(benchmark::State& state) {
  GpuFft& fft = SharedFft();
  const int passes = fft.log2Sizes[0] + fft.log2Sizes[1];
  MeasurePasses(state, passes * 4 * kTextureBytes, fft.textures[0].Get(), [&](benchcheck::Calls&) {
    fft.Run(0, 0);
    fft.Run(1, 0);
  });
}

// FFTW on all cores: four interleaved channels, like the texels of an RGBA
// texture, transformed in place.
void BM_Fftw2dForward(benchmark::State& state) {
  static bool initialised = fftwf_init_threads() != 0;
  benchmark::DoNotOptimize(initialised);
  const int threads = static_cast<int>(std::thread::hardware_concurrency());
  fftwf_plan_with_nthreads(threads);
  const int n[2] = {int(kSize), int(kSize)};
  auto* data = fftwf_alloc_complex(size_t{kSize} * kSize * 4);
  fftwf_plan plan = fftwf_plan_many_dft(2, n, 4, data, nullptr, 4, 1, data, nullptr, 4, 1, FFTW_FORWARD, FFTW_MEASURE);
  if (!data || !plan) {
    state.SkipWithError("FFTW could not plan the transform");
    fftwf_free(data);
    return;
  }
  for (size_t i = 0; i < size_t{kSize} * kSize * 4; ++i) data[i][0] = data[i][1] = float(i % 7);
  for (auto _ : state) fftwf_execute(plan);
  fftwf_destroy_plan(plan);
  fftwf_free(data);
  state.counters["threads"] = threads;
}

BENCHMARK(BM_Copy)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LinearCombination)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SumWithReadBack)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FftPass)->Arg(0)->Arg(1)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fft2dForward)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fftw2dForward)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);

// The Copy rate every "of_copy" refers to, measured before the benchmarks;
// false when a Copy failed.
bool CalibrateCopy() {
  Gpu& gpu = Shared();
  HRESULT hr = gpu.operations.Copy(gpu.context.Get(), gpu.target, gpu.a);
  gpu.Finish(gpu.target.GetTexture());
  constexpr int kRuns = 4 * kPassesPerWait;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kRuns && SUCCEEDED(hr); ++i) hr = gpu.operations.Copy(gpu.context.Get(), gpu.target, gpu.a);
  gpu.Finish(gpu.target.GetTexture());
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (FAILED(hr) || FAILED(gpu.device->GetDeviceRemovedReason()) || !d3d11test::TakeLayerMessages().empty()) {
    std::printf("The Copy pass every rate refers to failed\n");
    return false;
  }
  gpu.copyBytesPerSecond = kRuns * 2 * kTextureBytes / seconds;
  std::printf("Copy of %u x %u RGBA float: %.2f GB/s\n", kSize, kSize, gpu.copyBytesPerSecond / 1e9);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!CalibrateCopy()) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
