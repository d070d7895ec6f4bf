// Light-source costs on the CPU Vulkan device. Blob detection in units the
// machine cannot skew: full-resolution Copy passes (RGBA float) measured in
// the same run, per level and in total, and the whole detection against the
// Blur passes it runs. Every pass of one level is timed by running that level
// alone many times. The extraction on the CPU in milliseconds. Wall-clock
// times; GPU work is waited for inside every measurement.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <random>
#include <utility>
#include <vector>

#include "bench/BenchChecks.h"
#include "engine/lights/BlobDetection.h"
#include "engine/lights/LightSourceExtraction.h"
#include "platform/concurrency/CriticalSection.h"

namespace {

using namespace Lumivex;
using Clock = std::chrono::steady_clock;

// Wall-clock seconds elapsed since `since`.
double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// One device and context with the texture operations and blob shaders loaded on it; `lock` is
// handed to DetectBlobs.
struct Gpu {
  Microsoft::WRL::ComPtr<ID3D11Device> device;
  Microsoft::WRL::ComPtr<ID3D11DeviceContext> context;
  TextureOperations operations;
  BlobShaders shaders;
  concurrency::critical_section lock;

  Gpu() {
    const D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_11_0;
    // Requests feature level 11_0 only; a failed creation throws.
    ThrowIfFailed(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, &level, 1, D3D11_SDK_VERSION,
                                    &device, nullptr, &context));
    operations.Initialize(device.Get());
    LoadBlobShaders(device.Get(), shaders);
  }

  RenderTexture Texture(uint32_t w, uint32_t h, DXGI_FORMAT format, const void* texels = nullptr) {
    RenderTexture t;
    // Row pitch in bytes: 4 per texel for R32 float, 1 for R8 and 16 for anything else, the RGBA
    // float case (1024 wide gives 16384).
    const UINT pitch = w * (format == DXGI_FORMAT_R32_FLOAT ? 4 : format == DXGI_FORMAT_R8_UNORM ? 1 : 16);
    const D3D11_SUBRESOURCE_DATA data{texels, pitch, 0};
    // Initial data is given only when `texels` is non-null.
    ThrowIfFailed(t.Create(device.Get(), w, h, format, DXGI_FORMAT_UNKNOWN, texels ? &data : nullptr));
    return t;
  }
  // Waits for the GPU through the read-back of one texel copied from `written`.
  void Finish(const IRenderTexture& written) {
    // A one-texel copy followed by a read-back can only finish after the work writing `written`;
    // both results are discarded.
    RenderTexture one = Texture(1, 1, DXGI_FORMAT_R32G32B32A32_FLOAT);
    (void)operations.Copy(context.Get(), one, written);
    (void)operations.ReadBackTexture(device.Get(), context.Get(), one);
  }
};

Gpu& Shared() {
  // Created on first use and never destroyed, so every benchmark shares one device.
  static Gpu* gpu = new Gpu;
  return *gpu;
}

// A photo-like HDR image: a dim scene over four decades with ripples, and a
// few small bright lamps, the kind of light sources the search is for.
std::vector<float> Photo(uint32_t w, uint32_t h) {
  std::vector<float> texels(size_t{w} * h * 4);
  // A fixed seed gives the same lamp draws every run; positions scale with w and h.
  std::mt19937 generator(3);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  struct Lamp {
    float x, y, sigma, peak;
  };
  std::vector<Lamp> lamps;
  for (int i = 0; i < 12; ++i)
    lamps.push_back({unit(generator) * w, unit(generator) * h, 1.0f + 6.0f * unit(generator), 1e3f});
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      // The base climbs from 10^-2 at the left edge toward 1 at the right (0.1 at x = w/2), times
      // a ripple between 0.2 and 2.2.
      float l = std::pow(10.0f, -2.0f + 2.0f * x / w) * (1.2f + std::sin(0.05f * y) * std::cos(0.03f * x));
      for (const Lamp& lamp : lamps) {
        const float dx = x - lamp.x, dy = y - lamp.y;
        // Each lamp adds a Gaussian, so a lamp's centre gains 1000.
        l += lamp.peak * std::exp(-(dx * dx + dy * dy) / (2.0f * lamp.sigma * lamp.sigma));
      }
      float* t = &texels[(size_t{y} * w + x) * 4];
      t[0] = l * (0.6f + 0.4f * std::sin(0.01f * y));
      t[1] = l;
      // Blue falls from 1.4 to 0.9 of l across the width; red varies with y.
      t[2] = l * (1.4f - 0.5f * x / w);
      t[3] = 1.0f;
    }
  }
  return texels;
}

std::pair<float, float> LuminanceRange(const std::vector<float>& texels) {
  float lo = INFINITY, hi = -INFINITY;
  for (size_t i = 0; i < texels.size(); i += 4) {
    const float l = (0.7152f * texels[i + 1] + 0.2126f * texels[i]) + 0.0722f * texels[i + 2];
    // An empty vector returns {INFINITY, -INFINITY}.
    lo = std::min(lo, l), hi = std::max(hi, l);
  }
  return {lo, hi};
}

// Mean seconds of one full-resolution Copy pass per width, filled by BM_Copy and used as the unit
// for the other benchmarks' counters. A width BM_Copy has not run reads as 0, because operator[]
// inserts it, and those counters are then left out.
std::map<int64_t, double> copySeconds;  // per width

void BM_Copy(benchmark::State& state) {
  Gpu& gpu = Shared();
  const auto w = uint32_t(state.range(0)), h = uint32_t(state.range(1));
  const std::vector<float> texels = Photo(w, h);
  RenderTexture source = gpu.Texture(w, h, DXGI_FORMAT_R32G32B32A32_FLOAT, texels.data());
  RenderTexture target = gpu.Texture(w, h, DXGI_FORMAT_R32G32B32A32_FLOAT);
  // Sixteen passes share one Finish, so the read-back's cost is spread across them before
  // dividing.
  constexpr int kPasses = 16;
  double sum = 0;
  for (auto _ : state) {
    benchcheck::Calls calls;
    const auto start = Clock::now();
    for (int i = 0; i < kPasses; ++i) calls.Note(gpu.operations.Copy(gpu.context.Get(), target, source), "Copy");
    gpu.Finish(target);
    const double seconds = Seconds(start) / kPasses;
    state.SetIterationTime(seconds);
    sum += seconds;
    // Stops at the first failed call or device error; the mean below uses iterations() as counted.
    if (!calls.Succeeded(state) || !benchcheck::DeviceWorked(state, gpu.device.Get())) break;
  }
  copySeconds[state.range(0)] = sum / double(state.iterations());
}

// The passes of one level, each run `repeat` times and timed on its own.
struct LevelCosts {
  // Mean seconds of one repetition of each pass.
  double response = 0, blur = 0, findExtrema = 0, makeMask = 0;
};

LevelCosts MeasureLevel(Gpu& gpu, uint32_t w, uint32_t h, const BlobLevelStep& step, RenderTexture& luminance,
                        RenderTexture& mask, float threshold, int repeat, benchcheck::Calls& calls) {
  // a and b are blur scratch images; the ring holds the three responses FindExtrema compares;
  // extrema is its output.
  RenderTexture a = gpu.Texture(w, h, DXGI_FORMAT_R32_FLOAT), b = gpu.Texture(w, h, DXGI_FORMAT_R32_FLOAT);
  RenderTexture ring[3] = {gpu.Texture(w, h, DXGI_FORMAT_R32_FLOAT), gpu.Texture(w, h, DXGI_FORMAT_R32_FLOAT),
                           gpu.Texture(w, h, DXGI_FORMAT_R32_FLOAT)};
  RenderTexture extrema = gpu.Texture(w, h, DXGI_FORMAT_R32_FLOAT);
  ID3D11DeviceContext* c = gpu.context.Get();
  TextureOperations& op = gpu.operations;
  // The blur scale every pass of this level uses.
  const float s = step.sigma * BlobScaleStep();
  auto timed = [&](auto&& pass, const IRenderTexture& written) {
    // Waits first, so work queued earlier is not charged to this pass. The closing Finish, a
    // one-texel read-back, falls inside the timed span.
    gpu.Finish(written);
    const auto start = Clock::now();
    for (int i = 0; i < repeat; ++i) pass();
    gpu.Finish(written);
    return Seconds(start) / repeat;
  };
  LevelCosts costs;
  // The lone Blur is recorded but left out of the level total.
  costs.blur = timed([&] { calls.Note(op.Blur(c, b, a, luminance, s, 3.0f), "Blur"); }, b);
  // A response: blur, Laplacian, multiplication by s squared, then absolute value into ring[0].
  costs.response = timed(
      [&] {
        calls.Note(op.Blur(c, b, a, luminance, s, 3.0f), "Blur");
        calls.Note(op.Laplace(c, a, b), "Laplace");
        calls.Note(op.ConstantMultiplication(c, b, a, glm::vec3(s * s)), "ConstantMultiplication");
        calls.Note(op.Absolute(c, ring[0], b), "Absolute");
      },
      ring[0]);
  // Fills the other two ring images from ring[0], so FindExtrema reads three written images.
  calls.Note(op.Copy(c, ring[1], ring[0]), "Copy");
  calls.Note(op.Copy(c, ring[2], ring[0]), "Copy");
  costs.findExtrema = timed(
      [&] {
        calls.Note(op.Dispatch(c, gpu.shaders.findExtremaComputeShader.Get(), {extrema.GetRenderTargetView()},
                               {extrema.GetUnorderedAccessView()}, {},
                               {ring[0].GetShaderResourceView(), ring[1].GetShaderResourceView(),
                                ring[2].GetShaderResourceView()},
                               w, h),
                   "FindExtrema");
      },
      extrema);
  const BlobParameterBlock block{step.radius, threshold, {0, 0}};
  ID3D11Buffer* buffer = gpu.shaders.blobParameterBuffer.Get();
  // The parameters are uploaded once, outside the timing, so makeMask measures only the dispatch.
  c->UpdateSubresource(buffer, 0, nullptr, &block, 0, 0);
  costs.makeMask = timed(
      [&] {
        calls.Note(op.Dispatch(c, gpu.shaders.makeMaskComputeShader.Get(), {}, {mask.GetUnorderedAccessView()},
                               {buffer}, {extrema.GetShaderResourceView()}, w, h),
                   "MakeMask");
      },
      mask);
  return costs;
}

// Per level: counters in Copy passes; the largest level of the search shows
// MakeMask at its widest disc.
void BM_BlobLevels(benchmark::State& state) {
  Gpu& gpu = Shared();
  const auto w = uint32_t(state.range(0)), h = uint32_t(state.range(1));
  const std::vector<float> texels = Photo(w, h);
  RenderTexture input = gpu.Texture(w, h, DXGI_FORMAT_R32G32B32A32_FLOAT, texels.data());
  RenderTexture luminance = gpu.Texture(w, h, DXGI_FORMAT_R32_FLOAT);
  RenderTexture mask = gpu.Texture(w, h, DXGI_FORMAT_R8_UNORM);
  benchcheck::Calls calls;
  // Luminance is computed once and never timed.
  calls.Note(gpu.operations.Luminance(gpu.context.Get(), luminance, input), "Luminance");
  const auto [lo, hi] = LuminanceRange(texels);
  const std::vector<BlobLevelStep> schedule = BlobSchedule(BlobLevelCount(w, h));
  const double copy = copySeconds[state.range(0)];
  std::vector<LevelCosts> levels;
  for (auto _ : state) {
    levels.clear();
    double total = 0;
    for (const BlobLevelStep& step : schedule) {
      // Threshold is a tenth of the image's luminance range; each pass is repeated 3 times.
      levels.push_back(MeasureLevel(gpu, w, h, step, luminance, mask, (hi - lo) * 0.1f, 3, calls));
      total += levels.back().response + levels.back().findExtrema + levels.back().makeMask;
    }
    // The manual time is the sum of per-pass means, not the iteration's wall time, which also
    // includes creating textures and the Finish waits.
    state.SetIterationTime(total);
    // Returning here skips every counter.
    if (!calls.Succeeded(state) || !benchcheck::DeviceWorked(state, gpu.device.Get())) return;
  }
  double worstMakeMask = 0, sumMakeMask = 0, sumFind = 0, sumResponse = 0;
  // `levels` holds only the last iteration, because the loop clears it each time.
  for (size_t n = 0; n < levels.size(); ++n) {
    worstMakeMask = std::max(worstMakeMask, levels[n].makeMask);
    sumMakeMask += levels[n].makeMask, sumFind += levels[n].findExtrema, sumResponse += levels[n].response;
    // Reports only the first, middle and last levels; with 5 levels those are L0, L2 and L4. With
    // one or two levels they overlap.
    if (copy > 0 && (n == 0 || n + 1 == levels.size() || n == levels.size() / 2)) {
      const std::string level = "L" + std::to_string(n) + "_";
      state.counters[level + "response"] = levels[n].response / copy;
      state.counters[level + "find"] = levels[n].findExtrema / copy;
      state.counters[level + "makemask"] = levels[n].makeMask / copy;
    }
  }
  if (copy > 0) {
    const double n = double(levels.size());
    state.counters["levels"] = n;
    state.counters["makemask_worst_copies"] = worstMakeMask / copy;
    state.counters["makemask_mean_copies"] = sumMakeMask / n / copy;
    state.counters["find_mean_copies"] = sumFind / n / copy;
    state.counters["response_mean_copies"] = sumResponse / n / copy;
  }
}

// The whole stage as the run calls it, against the Blur calls it makes: one
// Blur per response, N responses (N + 1 for a single level).
void BM_DetectBlobs(benchmark::State& state) {
  Gpu& gpu = Shared();
  const auto w = uint32_t(state.range(0)), h = uint32_t(state.range(1));
  const std::vector<float> texels = Photo(w, h);
  RenderTexture input = gpu.Texture(w, h, DXGI_FORMAT_R32G32B32A32_FLOAT, texels.data());
  // The tone-mapped input starts as a copy of the same texels.
  RenderTexture toneMapped = gpu.Texture(w, h, DXGI_FORMAT_R32G32B32A32_FLOAT, texels.data());
  RenderTexture mask = gpu.Texture(w, h, DXGI_FORMAT_R8_UNORM);
  RenderTexture bright = gpu.Texture(w, h, DXGI_FORMAT_R32G32B32A32_FLOAT);
  RenderTexture luminance = gpu.Texture(w, h, DXGI_FORMAT_R32_FLOAT);
  RenderTexture a = gpu.Texture(w, h, DXGI_FORMAT_R32_FLOAT), b = gpu.Texture(w, h, DXGI_FORMAT_R32_FLOAT);
  const auto [lo, hi] = LuminanceRange(texels);
  const BlobSettings settings{true, true, true, 0.1f, 0.9f, w, h, lo, hi};
  const std::vector<BlobLevelStep> schedule = BlobSchedule(BlobLevelCount(w, h));
  // The Blur calls alone, at the scales of the responses.
  benchcheck::Calls calls;
  calls.Note(gpu.operations.Luminance(gpu.context.Get(), luminance, input), "Luminance");
  gpu.Finish(luminance);
  // The Blur baseline runs once, before the loop: one Blur per response job at its scale, timed
  // from the finished luminance to the finished last blur.
  auto blurStart = Clock::now();
  for (const BlobLevelStep& step : schedule) {
    for (const BlobResponseJob& job : step.responses)
      calls.Note(gpu.operations.Blur(gpu.context.Get(), b, a, luminance, job.scale, 3.0f), "Blur");
  }
  gpu.Finish(b);
  const double blurs = Seconds(blurStart);
  if (!calls.Succeeded(state)) return;
  double sum = 0;
  for (auto _ : state) {
    UpdateProgress progress;
    const auto start = Clock::now();
    // Progress and texture callbacks do nothing, so only the stage's own work is timed.
    DetectBlobs(
        gpu.device.Get(), gpu.context.Get(), gpu.operations, gpu.shaders, gpu.lock, [](const UpdateProgress&) {},
        progress, settings, mask, bright, input, toneMapped, [](const IRenderTexture&) {});
    gpu.Finish(bright);
    const double seconds = Seconds(start);
    state.SetIterationTime(seconds);
    sum += seconds;
    // The stage examines no GPU failure: the device, the layer and its image tell.
    if (!benchcheck::DeviceWorked(state, gpu.device.Get()) ||
        !benchcheck::Wrote(state, gpu.operations.ReadBackTexture(gpu.device.Get(), gpu.context.Get(), bright),
                           "the bright-pixel image")) {
      return;
    }
  }
  const double mean = sum / double(state.iterations());
  state.counters["blur_ms"] = blurs * 1e3;
  // vs_blurs is the stage's mean time over the Blur-only time; copy_passes appears only when
  // BM_Copy measured this width.
  state.counters["vs_blurs"] = mean / blurs;
  if (copySeconds[state.range(0)] > 0) state.counters["copy_passes"] = mean / copySeconds[state.range(0)];
}

// 10^5 bright pixels in 2500 square lamps of 40 pixels on a 2048 x 1024 image,
// so that the clustering runs.
void BM_ExtractLightSources(benchmark::State& state) {
  const uint32_t w = 2048, h = 1024;
  std::vector<float> image(size_t{w} * h * 4, 0.0f);
  size_t bright = 0;
  for (uint32_t lamp = 0; lamp < 2500; ++lamp) {
    // Fifty lamps per row, 40 pixels apart horizontally and 20 vertically, offset by 3. For
    // example lamp 51 starts at (43, 23); the last lamp's pixels end at (1970, 987), inside the
    // image.
    const uint32_t x0 = (lamp % 50) * 40 + 3, y0 = (lamp / 50) * 20 + 3;
    for (uint32_t k = 0; k < 40; ++k) {
      // k % 8 and k / 8 lay the 40 pixels out as 8 wide by 5 high; in total 2500 x 40 = 100000
      // bright pixels.
      float* t = &image[(size_t{y0 + k / 8} * w + x0 + k % 8) * 4];
      t[0] = t[1] = t[2] = 5.0f, t[3] = 1.0f;
      ++bright;
    }
  }
  // A fixed folder name with no process id, removed after the loop.
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / "lumivex-bench-lights";
  std::filesystem::create_directories(folder);
  std::vector<PointList> positions;
  std::vector<std::vector<float>> luminances, masks;
  std::vector<bool> enabled;
  for (auto _ : state) {
    const std::string unwritten =
        ExtractLightSources(image, w, h, folder, KMeansClustering(1), {positions, luminances, masks, enabled});
    // An empty returned string means nothing was left unwritten; the run also fails when no source
    // was found.
    if (!unwritten.empty() || positions.empty()) {
      state.SkipWithError(unwritten.empty() ? "no light source found" : unwritten.c_str());
      break;
    }
  }
  state.counters["bright_pixels"] = double(bright);
  state.counters["sources"] = double(positions.size());
  std::filesystem::remove_all(folder);
}

}  // namespace

// Registered first so that, in the default order, copySeconds is filled before the benchmarks that
// divide by it.
BENCHMARK(BM_Copy)->Args({1024, 512})->Args({2048, 1024})->UseManualTime()->Unit(benchmark::kMillisecond);
// One iteration is enough here, because each pass is already repeated three times per level inside
// it.
BENCHMARK(BM_BlobLevels)
    ->Args({1024, 512})
    ->Args({2048, 1024})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DetectBlobs)
    ->Args({1024, 512})
    ->Args({2048, 1024})
    ->UseManualTime()
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExtractLightSources)->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
