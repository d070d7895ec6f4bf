// Tone-mapping costs on the CPU Vulkan device, in units the machine cannot
// skew: a solver iteration and the whole Mantiuk06 stage in full-resolution
// Copy passes (RGBA float, the image's format) measured in the same run, and
// the Mai11 stage in multiples of its own capture read-back. Wall-clock times;
// GPU work is waited for inside every measurement.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <vector>

#include "bench/BenchChecks.h"
#include "engine/tonemapping/BiconjugateGradientSolver.h"
#include "engine/tonemapping/Mai11Stage.h"
#include "engine/tonemapping/ToneMapMantiuk06.h"
#include "platform/concurrency/CriticalSection.h"
#include "platform/diagnostics/DebugOutput.h"
#include "platform/imaging/DirectXTex.h"

namespace {

using namespace Lumivex;
using Microsoft::WRL::ComPtr;
using Clock = std::chrono::steady_clock;

struct Gpu {
  ComPtr<ID3D11Device> device;
  ComPtr<ID3D11DeviceContext> context;
  TextureOperations operations;
  Mantiuk06Shaders shaders;
  concurrency::critical_section lock;

  Gpu() {
    const D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_11_0;
    ThrowIfFailed(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, &level, 1, D3D11_SDK_VERSION,
                                    &device, nullptr, &context));
    operations.Initialize(device.Get());
    LoadMantiuk06Shaders(device.Get(), shaders);
    // The solver benchmarks never converge on purpose; keep their warnings quiet.
    lumivex::diagnostics::SetDebugSink([](std::wstring_view) {});
  }

  RenderTexture Texture(uint32_t w, uint32_t h, DXGI_FORMAT format, const void* texels = nullptr) {
    RenderTexture t;
    const D3D11_SUBRESOURCE_DATA data{texels, w * (format == DXGI_FORMAT_R32_FLOAT ? 4 : 16), 0};
    ThrowIfFailed(t.Create(device.Get(), w, h, format, DXGI_FORMAT_UNKNOWN, texels ? &data : nullptr));
    return t;
  }
  // Waits for the GPU through a read-back of a one-texel reduction level.
  void Finish(const RenderTexture& written) { (void)operations.ReadBackTexture(device.Get(), context.Get(), written); }
  // The stages examine no GPU failure: the device, the layer and the image they wrote tell.
  bool StageWorked(benchmark::State& state, const RenderTexture& target) {
    return benchcheck::DeviceWorked(state, device.Get()) &&
           benchcheck::Wrote(state, operations.ReadBackTexture(device.Get(), context.Get(), target), "the image");
  }
};

Gpu& Shared() {
  static Gpu* gpu = new Gpu;
  return *gpu;
}

// A photo-like HDR image: four decades of luminance, ripples and colour.
std::vector<float> Photo(uint32_t w, uint32_t h) {
  std::vector<float> texels(size_t{w} * h * 4);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const float l = std::pow(10.0f, -2.0f + 4.0f * x / w) * (1.2f + std::sin(0.05f * y) * std::cos(0.03f * x));
      float* t = &texels[(size_t{y} * w + x) * 4];
      t[0] = l * (0.6f + 0.4f * std::sin(0.01f * y));
      t[1] = l;
      t[2] = l * (1.4f - 0.5f * x / w);
      t[3] = 1.0f;
    }
  }
  return texels;
}

std::map<int64_t, double> copySeconds;  // per width

void SetCopyUnits(benchmark::State& state, double seconds) {
  const double copy = copySeconds[state.range(0)];
  if (copy > 0) state.counters["copy_passes"] = seconds / copy;
}

void BM_Copy(benchmark::State& state) {
  Gpu& gpu = Shared();
  const auto w = uint32_t(state.range(0)), h = uint32_t(state.range(1));
  const std::vector<float> texels = Photo(w, h);
  RenderTexture source = gpu.Texture(w, h, DXGI_FORMAT_R32G32B32A32_FLOAT, texels.data());
  RenderTexture target = gpu.Texture(w, h, DXGI_FORMAT_R32G32B32A32_FLOAT);
  RenderTexture one = gpu.Texture(1, 1, DXGI_FORMAT_R32_FLOAT);
  constexpr int kPasses = 16;
  benchcheck::Calls calls;
  auto passes = [&] {
    for (int i = 0; i < kPasses; ++i) calls.Note(gpu.operations.Copy(gpu.context.Get(), target, source), "Copy");
    calls.Note(gpu.operations.Copy(gpu.context.Get(), one, target), "Copy");
    gpu.Finish(one);
  };
  for (auto _ : state) {
    const auto start = Clock::now();
    passes();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count() / kPasses);
    if (!calls.Succeeded(state) || !benchcheck::DeviceWorked(state, gpu.device.Get())) return;
  }
  double total = 0;
  for (int i = 0; i < 5; ++i) {
    const auto start = Clock::now();
    passes();
    total += std::chrono::duration<double>(Clock::now() - start).count() / kPasses;
  }
  if (!calls.Succeeded(state) || !benchcheck::DeviceWorked(state, gpu.device.Get())) return;
  copySeconds[state.range(0)] = total / 5;
}

// The stage's system for the photo, set up once; the solve is timed with two
// iteration limits and the difference gives the cost of one iteration.
void BM_SolverIteration(benchmark::State& state) {
  Gpu& gpu = Shared();
  const auto w = uint32_t(state.range(0)), h = uint32_t(state.range(1));
  const std::vector<float> texels = Photo(w, h);
  RenderTexture source = gpu.Texture(w, h, DXGI_FORMAT_R32G32B32A32_FLOAT, texels.data());
  RenderTexture x = gpu.Texture(w, h, DXGI_FORMAT_R32_FLOAT), start = gpu.Texture(w, h, DXGI_FORMAT_R32_FLOAT);
  RenderTexture b = gpu.Texture(w, h, DXGI_FORMAT_R32_FLOAT), one = gpu.Texture(1, 1, DXGI_FORMAT_R32_FLOAT);
  Mantiuk06Passes passes(gpu.device.Get(), gpu.context.Get(), gpu.operations, gpu.shaders);
  benchcheck::Calls calls;
  calls.Note(gpu.operations.Luminance(gpu.context.Get(), x, source), "Luminance");
  calls.Note(gpu.operations.Log10(gpu.context.Get(), start, x), "Log10");
  std::vector<RenderTexture> intermediate = passes.CreateIntermediate(w, h);
  std::vector<GradientPair> pyramid = passes.CreatePyramid(w, h);
  passes.ComputeGradientPyramid(pyramid, intermediate, start);
  // The stage's compressed contrasts, so the start is far from the solution.
  for (GradientPair& level : pyramid) {
    for (RenderTexture* component : {&level.first, &level.second}) {
      passes.TransformToR(*component);
      calls.Note(gpu.operations.ConstantMultiplicationEqual(gpu.context.Get(), *component, 0.4f),
                 "ConstantMultiplicationEqual");
      passes.TransformToG(*component);
    }
  }
  const std::vector<GradientPair> scale = passes.CreateScale(pyramid);
  passes.MultiplyByScale(pyramid, scale);
  passes.SumDivergence(b, intermediate, pyramid);
  auto apply = [&](const RenderTexture& v, RenderTexture& out) {
    passes.ComputeGradientPyramid(pyramid, intermediate, v);
    passes.MultiplyByScale(pyramid, scale);
    passes.SumDivergence(out, intermediate, pyramid);
  };
  int shown = 0;
  auto solve = [&](int limit) {
    shown = 0;
    calls.Note(gpu.operations.Copy(gpu.context.Get(), x, start), "Copy");
    gpu.Finish(one);
    const auto begin = Clock::now();
    SolveBiconjugateGradient(
        gpu.device.Get(), gpu.context.Get(), gpu.operations, w, h, apply, x, b, SolverSettings{limit, 0.0f},
        [](double) {}, [&](const IRenderTexture&) { ++shown; });
    calls.Note(gpu.operations.Copy(gpu.context.Get(), one, x), "Copy");
    gpu.Finish(one);
    return std::chrono::duration<double>(Clock::now() - begin).count();
  };
  constexpr int kShort = 2, kLong = 12;
  double sum = 0;
  for (auto _ : state) {
    const double longer = solve(kLong);
    if (shown != kLong) {
      state.SkipWithError("the solve ended before the iteration limit");
      return;
    }
    const double seconds = (longer - solve(kShort)) / (kLong - kShort);
    state.SetIterationTime(seconds);
    sum += seconds;
    if (!calls.Succeeded(state) || !gpu.StageWorked(state, x)) return;
  }
  SetCopyUnits(state, sum / double(state.iterations()));
}

// The transducer and its inverse over a full-resolution gradient component,
// as the stage runs them once per component of every level.
void BM_TransducerPasses(benchmark::State& state) {
  Gpu& gpu = Shared();
  const auto w = uint32_t(state.range(0)), h = uint32_t(state.range(1));
  std::vector<float> gradients(size_t{w} * h);
  for (size_t i = 0; i < gradients.size(); ++i) gradients[i] = 0.5f * std::sin(0.37f * float(i));
  RenderTexture component = gpu.Texture(w, h, DXGI_FORMAT_R32_FLOAT, gradients.data());
  RenderTexture one = gpu.Texture(1, 1, DXGI_FORMAT_R32_FLOAT);
  Mantiuk06Passes passes(gpu.device.Get(), gpu.context.Get(), gpu.operations, gpu.shaders);
  constexpr int kPasses = 8;
  double sum = 0;
  for (auto _ : state) {
    benchcheck::Calls calls;
    const auto begin = Clock::now();
    for (int i = 0; i < kPasses; ++i) {
      passes.TransformToR(component);
      passes.TransformToG(component);
    }
    calls.Note(gpu.operations.Copy(gpu.context.Get(), one, component), "Copy");
    gpu.Finish(one);
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count() / kPasses;
    state.SetIterationTime(seconds);
    sum += seconds;
    if (!calls.Succeeded(state) || !gpu.StageWorked(state, component)) return;
  }
  SetCopyUnits(state, sum / double(state.iterations()));
}

void BM_Mantiuk06Stage(benchmark::State& state) {
  Gpu& gpu = Shared();
  const auto w = uint32_t(state.range(0)), h = uint32_t(state.range(1));
  const std::vector<float> texels = Photo(w, h);
  float maxLuminance = 0;
  for (size_t i = 0; i < texels.size(); i += 4) {
    maxLuminance = std::max(maxLuminance, (0.7152f * texels[i + 1] + 0.2126f * texels[i]) + 0.0722f * texels[i + 2]);
  }
  RenderTexture source = gpu.Texture(w, h, DXGI_FORMAT_R32G32B32A32_FLOAT, texels.data());
  RenderTexture target = gpu.Texture(w, h, DXGI_FORMAT_R32G32B32A32_FLOAT);
  RenderTexture one = gpu.Texture(1, 1, DXGI_FORMAT_R32_FLOAT);
  double sum = 0;
  int iterations = 0;
  for (auto _ : state) {
    UpdateProgress progress;
    iterations = 0;
    const auto begin = Clock::now();
    ToneMapMantiuk06(
        gpu.device.Get(), gpu.context.Get(), gpu.operations, gpu.shaders, gpu.lock, [](const UpdateProgress&) {},
        progress, Mantiuk06Settings{true, 0.4f, w, h, maxLuminance}, target, source,
        [&](const IRenderTexture&) { ++iterations; });
    benchcheck::Calls calls;
    calls.Note(gpu.operations.Luminance(gpu.context.Get(), one, target), "Luminance");
    gpu.Finish(one);
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    state.SetIterationTime(seconds);
    sum += seconds;
    if (!calls.Succeeded(state) || !gpu.StageWorked(state, target)) return;
  }
  state.counters["solver_iterations"] = iterations;
  SetCopyUnits(state, sum / double(state.iterations()));
}

class NoNotice : public ToneCurveNotice {
 public:
  void Show(const std::wstring&) override {}
};

std::map<int64_t, double> captureSeconds;

void BM_Mai11Capture(benchmark::State& state) {
  Gpu& gpu = Shared();
  const auto w = uint32_t(state.range(0)), h = uint32_t(state.range(1));
  const std::vector<float> texels = Photo(w, h);
  RenderTexture source = gpu.Texture(w, h, DXGI_FORMAT_R32G32B32A32_FLOAT, texels.data());
  double sum = 0;
  for (auto _ : state) {
    const auto begin = Clock::now();
    DirectX::ScratchImage capture;
    const HRESULT captured = DirectX::CaptureTexture(gpu.device.Get(), gpu.context.Get(), source.GetTexture(), capture);
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    state.SetIterationTime(seconds);
    sum += seconds;
    if (!benchcheck::Succeeded(state, captured, "CaptureTexture")) return;
  }
  captureSeconds[state.range(0)] = sum / double(state.iterations());
}

void BM_Mai11Stage(benchmark::State& state) {
  Gpu& gpu = Shared();
  const auto w = uint32_t(state.range(0)), h = uint32_t(state.range(1));
  const std::vector<float> texels = Photo(w, h);
  RenderTexture source = gpu.Texture(w, h, DXGI_FORMAT_R32G32B32A32_FLOAT, texels.data());
  RenderTexture target = gpu.Texture(w, h, DXGI_FORMAT_R32G32B32A32_FLOAT);
  RenderTexture one = gpu.Texture(1, 1, DXGI_FORMAT_R32_FLOAT);
  const std::filesystem::path folder = std::filesystem::temp_directory_path();
  NoNotice notice;
  benchcheck::Calls calls;
  auto run = [&] {
    UpdateProgress progress;
    ToneMapMai11(
        gpu.device.Get(), gpu.context.Get(), gpu.operations, gpu.lock, [](const UpdateProgress&) {}, progress, target,
        source, w, h, folder, notice);
    calls.Note(gpu.operations.Luminance(gpu.context.Get(), one, target), "Luminance");
    gpu.Finish(one);
  };
  // Like the capture's hundreds of iterations, the few timed runs leave out
  // the first one's costs: worker threads, staging memory of a new size.
  run();
  double sum = 0;
  for (auto _ : state) {
    const auto begin = Clock::now();
    run();
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    state.SetIterationTime(seconds);
    sum += seconds;
    if (!calls.Succeeded(state) || !gpu.StageWorked(state, target)) return;
  }
  const double capture = captureSeconds[state.range(0)];
  if (capture > 0) state.counters["capture_readbacks"] = sum / double(state.iterations()) / capture;
}

void Sizes(benchmark::internal::Benchmark* b) {
  b->Args({1024, 512})->Args({2048, 1024})->UseManualTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_Copy)->Apply(Sizes);
BENCHMARK(BM_SolverIteration)->Apply(Sizes)->Iterations(3);
BENCHMARK(BM_TransducerPasses)->Apply(Sizes);
BENCHMARK(BM_Mantiuk06Stage)->Apply(Sizes)->Iterations(2);
BENCHMARK(BM_Mai11Capture)->Apply(Sizes);
BENCHMARK(BM_Mai11Stage)->Apply(Sizes)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
