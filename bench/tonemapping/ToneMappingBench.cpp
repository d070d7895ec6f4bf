// Tone-mapping costs on the CPU Vulkan device, in units the machine cannot
// skew: a solver iteration and the whole Mantiuk06 stage in full-resolution
// Copy passes (RGBA float, the image's format) measured in the same run, and
// the Mai11 stage in multiples of its own capture read-back. The stage also
// runs on the bundled photographs against pfstools' CPU operator on the same
// file. Wall-clock times; GPU work is waited for inside every measurement.
#include <OpenImageIO/imageio.h>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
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

// One device, context, operation set, shader set and lock serve every benchmark in the run.
// Shared() builds it on first use, so each benchmark's setup reuses the device instead of creating
// its own.
struct Gpu {
  ComPtr<ID3D11Device> device;
  ComPtr<ID3D11DeviceContext> context;
  TextureOperations operations;
  Mantiuk06Shaders shaders;
  // Handed to ToneMapMantiuk06 and ToneMapMai11 alongside the device and context.
  concurrency::critical_section lock;

  // Asks for a hardware device at feature level 11_0 only. Any failure throws out of the first
  // Shared() call.
  Gpu() {
    const D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_11_0;
    ThrowIfFailed(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, &level, 1, D3D11_SDK_VERSION,
                                    &device, nullptr, &context));
    operations.Initialize(device.Get());
    LoadMantiuk06Shaders(device.Get(), shaders);
    // The solver benchmarks never converge on purpose; keep their warnings quiet.
    lumivex::diagnostics::SetDebugSink([](std::wstring_view) {});
  }

  // The row pitch is 4 bytes per texel for R32_FLOAT and 16 for every other format, which fits
  // RGBA float. For example, w = 1024 in RGBA float gives a pitch of 16384. With no texels, no
  // initial data is passed. The slice pitch of 0 is unused for a 2-D texture.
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
    // The target is read back only when the device check passed, because && stops at the first
    // false.
    return benchcheck::DeviceWorked(state, device.Get()) &&
           benchcheck::Wrote(state, operations.ReadBackTexture(device.Get(), context.Get(), target), "the image");
  }
};

// Allocated on first call and never deleted, so the device lives until the process exits instead
// of being destroyed with the other statics.
Gpu& Shared() {
  static Gpu* gpu = new Gpu;
  return *gpu;
}

// A photo-like HDR image: four decades of luminance, ripples and colour.
std::vector<float> Photo(uint32_t w, uint32_t h) {
  // Luminance rises tenfold per quarter of the width: 0.01 at x = 0, 1 at x = w/2, nearly 100 at
  // the right edge. A ripple factor between 0.2 and 2.2 multiplies it. Red and blue vary around
  // green, and alpha is always 1.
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

// Filled by BM_Copy and read by SetCopyUnits. A width that BM_Copy has not run at reads as 0,
// because operator[] inserts a zero entry, so no counter is set.
std::map<int64_t, double> copySeconds;  // per width

void SetCopyUnits(benchmark::State& state, double seconds) {
  // For example, a 6 ms iteration against a 1.5 ms Copy at the same width gives copy_passes = 4.
  const double copy = copySeconds[state.range(0)];
  if (copy > 0) state.counters["copy_passes"] = seconds / copy;
}

// The reference unit for the other benchmarks: one full-resolution RGBA float Copy at the given
// size, timed by hand.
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
    // Sixteen full copies, then one copy into a 1 x 1 texture that reads the target. Reading that
    // texel back waits for all the queued passes.
    for (int i = 0; i < kPasses; ++i) calls.Note(gpu.operations.Copy(gpu.context.Get(), target, source), "Copy");
    calls.Note(gpu.operations.Copy(gpu.context.Get(), one, target), "Copy");
    gpu.Finish(one);
  };
  for (auto _ : state) {
    const auto start = Clock::now();
    passes();
    // The wait and the small copy are spread over the 16 passes and counted in the per-pass time.
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count() / kPasses);
    if (!calls.Succeeded(state) || !benchcheck::DeviceWorked(state, gpu.device.Get())) return;
  }
  double total = 0;
  // Five more runs after the benchmark's own iterations give the figure stored for the other
  // benchmarks. It is stored only if every call and the device succeeded.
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
  // x first holds the photo's luminance. start then holds its log10, which is the solver's
  // starting point; x becomes the solution texture.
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
  // The right-hand side b is the divergence of the scaled, compressed gradients. It is computed
  // before apply reuses the pyramid.
  const std::vector<GradientPair> scale = passes.CreateScale(pyramid);
  passes.MultiplyByScale(pyramid, scale);
  passes.SumDivergence(b, intermediate, pyramid);
  // The solver's operator is gradient, then scale, then divergence. It overwrites the pyramid and
  // intermediate textures on each call, which is harmless only because b is already final.
  auto apply = [&](const RenderTexture& v, RenderTexture& out) {
    passes.ComputeGradientPyramid(pyramid, intermediate, v);
    passes.MultiplyByScale(pyramid, scale);
    passes.SumDivergence(out, intermediate, pyramid);
  };
  int shown = 0;
  // Each solve restarts x from start and waits before the clock starts. The final copy and
  // read-back of x make the time include all GPU work.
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
    // shown counts the texture callbacks. Only the long solve is checked to have reached its
    // limit.
    if (shown != kLong) {
      state.SkipWithError("the solve ended before the iteration limit");
      return;
    }
    // The difference removes costs both solves share: reset, setup, final wait. For example, 130
    // ms for 12 iterations and 30 ms for 2 give (130 − 30) / 10 = 10 ms per iteration.
    const double seconds = (longer - solve(kShort)) / (kLong - kShort);
    state.SetIterationTime(seconds);
    sum += seconds;
    if (!calls.Succeeded(state) || !gpu.StageWorked(state, x)) return;
  }
  SetCopyUnits(state, sum / double(state.iterations()));
}

// The parts of a solver iteration on their own, to see where its time goes
// beside the data it moves: a scalar Copy, a linear combination, a dot
// product with its read-back, one application of the operator, and a Copy on
// the coarsest level, whose time is the cost of a dispatch itself.
enum SolverPart : int64_t { kScalarCopy, kCombination, kDot, kOperator, kCoarsestCopy };

// state.range(2) picks one SolverPart. Each part runs eight times per iteration on R32_FLOAT
// textures filled with sine values.
void BM_SolverParts(benchmark::State& state) {
  Gpu& gpu = Shared();
  ID3D11DeviceContext* context = gpu.context.Get();
  const auto w = uint32_t(state.range(0)), h = uint32_t(state.range(1));
  std::vector<float> values(size_t{w} * h);
  for (size_t i = 0; i < values.size(); ++i) values[i] = std::sin(0.37f * float(i));
  RenderTexture a = gpu.Texture(w, h, DXGI_FORMAT_R32_FLOAT, values.data());
  RenderTexture b = gpu.Texture(w, h, DXGI_FORMAT_R32_FLOAT, values.data());
  RenderTexture one = gpu.Texture(1, 1, DXGI_FORMAT_R32_FLOAT);
  Mantiuk06Passes passes(gpu.device.Get(), context, gpu.operations, gpu.shaders);
  std::vector<RenderTexture> intermediate = passes.CreateIntermediate(w, h);
  std::vector<GradientPair> pyramid = passes.CreatePyramid(w, h);
  passes.ComputeGradientPyramid(pyramid, intermediate, a);
  const std::vector<GradientPair> scale = passes.CreateScale(pyramid);
  // Reduction levels for the dot product. Sum writes the total into level 0, which ReadBackScalar
  // reads.
  std::vector<RenderTexture> levels =
      gpu.operations.CreateReductionPyramid(gpu.device.Get(), w, h, DXGI_FORMAT_R32_FLOAT);
  // Same size as the last intermediate level, so the default case copies the smallest texture in
  // the pyramid.
  RenderTexture coarsest =
      gpu.Texture(intermediate.back().GetWidth(), intermediate.back().GetHeight(), DXGI_FORMAT_R32_FLOAT);
  float dot = 0;
  // Returns the HRESULT of the part. The dot and operator parts report S_OK whatever their passes
  // return. kDot alone waits inside the part, through its scalar read-back.
  auto part = [&] {
    switch (state.range(2)) {
      case kScalarCopy:
        return gpu.operations.Copy(context, b, a);
      case kCombination:
        return gpu.operations.LinearCombinationEqual(context, b, 1.0f, a, 0.5f);
      case kDot:
        (void)gpu.operations.Multiplication(context, b, a, a);
        (void)gpu.operations.Sum(context, levels, b);
        dot = gpu.operations.ReadBackScalar(gpu.device.Get(), context, levels.at(0));
        return S_OK;
      case kOperator:
        passes.ComputeGradientPyramid(pyramid, intermediate, a);
        passes.MultiplyByScale(pyramid, scale);
        passes.SumDivergence(b, intermediate, pyramid);
        return S_OK;
      default:
        // Reached by kCoarsestCopy and by any other range value.
        return gpu.operations.Copy(context, coarsest, intermediate.back());
    }
  };
  constexpr int kRepeats = 8;
  double sum = 0;
  for (auto _ : state) {
    const auto begin = Clock::now();
    HRESULT hr = S_OK;
    // Stops at the first failure, so hr is the first failing result.
    for (int i = 0; i < kRepeats && SUCCEEDED(hr); ++i) hr = part();
    (void)gpu.operations.Copy(context, one, b);
    gpu.Finish(one);
    // dot stays 0 unless kDot runs, so the finite check only ever fails for that part.
    if (FAILED(hr) || !std::isfinite(dot)) {
      state.SkipWithError("the part failed");
      return;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count() / kRepeats;
    state.SetIterationTime(seconds);
    sum += seconds;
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
    // A fresh Calls each iteration, so a failure is reported for the iteration it happened in.
    benchcheck::Calls calls;
    const auto begin = Clock::now();
    // Each round applies the transducer and then its inverse to the same texture in place.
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

// Rec. 709 weights on R, G and B. The step of 4 skips alpha. Starting at 0, an empty or
// all-negative image gives 0. For example, texel (1, 1, 1) gives 1.0.
float MaxLuminance(const std::vector<float>& texels) {
  float maxLuminance = 0;
  for (size_t i = 0; i < texels.size(); i += 4) {
    maxLuminance = std::max(maxLuminance, (0.7152f * texels[i + 1] + 0.2126f * texels[i]) + 0.0722f * texels[i + 2]);
  }
  return maxLuminance;
}

// Runs the stage on texels as often as the state asks; returns the mean
// seconds, or 0 after SkipWithError when the stage fails or leaves no result.
double TimeStage(benchmark::State& state, const std::vector<float>& texels, uint32_t w, uint32_t h) {
  Gpu& gpu = Shared();
  const float maxLuminance = MaxLuminance(texels);
  RenderTexture source = gpu.Texture(w, h, DXGI_FORMAT_R32G32B32A32_FLOAT, texels.data());
  RenderTexture target = gpu.Texture(w, h, DXGI_FORMAT_R32G32B32A32_FLOAT);
  RenderTexture one = gpu.Texture(1, 1, DXGI_FORMAT_R32_FLOAT);
  double sum = 0;
  int iterations = 0;
  for (auto _ : state) {
    // A fresh progress each run, so the check that progress reached 100 refers to this run alone.
    UpdateProgress progress;
    iterations = 0;
    const auto begin = Clock::now();
    try {
      // The contrast factor 0.4 is the same one BM_Pfstmo06Photograph passes to pfstmo_mantiuk06
      // with -f. The callback counts solver iterations.
      ToneMapMantiuk06(
          gpu.device.Get(), gpu.context.Get(), gpu.operations, gpu.shaders, gpu.lock, [](const UpdateProgress&) {},
          progress, Mantiuk06Settings{true, 0.4f, w, h, maxLuminance}, target, source,
          [&](const IRenderTexture&) { ++iterations; });
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
      return 0;
    }
    benchcheck::Calls calls;
    // Luminance reduced into one texel and read back. This is both the wait for the GPU and the
    // check that a finite result exists. Its time is included in the measurement.
    calls.Note(gpu.operations.Luminance(gpu.context.Get(), one, target), "Luminance");
    const std::vector<float> result = gpu.operations.ReadBackTexture(gpu.device.Get(), gpu.context.Get(), one);
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    if (result.size() != 1 || !std::isfinite(result[0]) || progress.TonemappingProgress != 100.0 || iterations == 0) {
      state.SkipWithError("the stage left no finite result");
      return 0;
    }
    state.SetIterationTime(seconds);
    sum += seconds;
    if (!calls.Succeeded(state) || !gpu.StageWorked(state, target)) return 0;
  }
  // The count comes from the last run only.
  state.counters["solver_iterations"] = iterations;
  SetCopyUnits(state, sum / double(state.iterations()));
  const double mean = sum / double(state.iterations());
  // The whole stage's mean divided by its iteration count, so it includes the non-solver passes.
  // For example, 800 ms over 200 iterations gives 4 ms.
  state.counters["ms_per_solver_iteration"] = mean / iterations * 1e3;
  return mean;
}

// The stage on the synthetic Photo image, at no file's size.
void BM_Mantiuk06Stage(benchmark::State& state) {
  const auto w = uint32_t(state.range(0)), h = uint32_t(state.range(1));
  TimeStage(state, Photo(w, h), w, h);
}

// The bundled photographs; the larger size is made from them by oiiotool.
const char* const kPhotographs[] = {"courtyard.hdr", "studio.hdr"};

// Single quotes make the shell take spaces in the path literally.
std::string Quoted(const std::filesystem::path& path) {
  std::string quoted(1, '\'');
  quoted += path.string();
  quoted += '\'';
  return quoted;
}

// Success means std::system returned 0, the command's exit status.
bool Run(const std::string& command) { return std::system(command.c_str()) == 0; }

// A folder of this process for resized photographs and pfstools' results.
std::filesystem::path WorkFolder() {
  // Named after the process id, so two concurrent runs do not share resized files. The folder is
  // created if missing on every call.
  const auto folder =
      std::filesystem::temp_directory_path() / ("lumivex-tonemapping-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  return folder;
}

// The photograph at the size, empty when it cannot be made.
std::filesystem::path Photograph(int64_t index, uint32_t w, uint32_t h) {
  const std::filesystem::path original = std::filesystem::path(LUMIVEX_SAMPLES_DIR) / kPhotographs[index];
  std::unique_ptr<OIIO::ImageInput> in = OIIO::ImageInput::open(original.string());
  if (!in) return {};
  // A file already at the requested size is used in place, without a copy.
  if (uint32_t(in->spec().width) == w && uint32_t(in->spec().height) == h) return original;
  const auto resized = WorkFolder() / (std::to_string(w) + "-" + kPhotographs[index]);
  // A resized file already in the work folder is reused. Otherwise the OIIOTOOL command writes it,
  // and a failing command gives an empty path.
  if (!std::filesystem::exists(resized) &&
      !Run(std::string(OIIOTOOL) + " " + Quoted(original) + " --resize " + std::to_string(w) + "x" + std::to_string(h) +
           " -o " + Quoted(resized))) {
    return {};
  }
  return resized;
}

// RGBA texels of an RGB file, alpha 1; empty on failure.
std::vector<float> ReadTexels(const std::filesystem::path& path, uint32_t w, uint32_t h) {
  std::unique_ptr<OIIO::ImageInput> in = OIIO::ImageInput::open(path.string());
  // A size mismatch or fewer than three channels gives an empty result, which callers treat as
  // failure.
  if (!in || uint32_t(in->spec().width) != w || uint32_t(in->spec().height) != h || in->spec().nchannels < 3) return {};
  std::vector<float> rgb(size_t{w} * h * 3);
  // Reads channels 0 to 2 of subimage 0 and mip level 0 as float. Any further channels are
  // dropped.
  if (!in->read_image(0, 0, 0, 3, OIIO::TypeDesc::FLOAT, rgb.data())) return {};
  std::vector<float> texels(size_t{w} * h * 4);
  for (size_t i = 0; i < size_t{w} * h; ++i) {
    for (int c = 0; c < 3; ++c) texels[i * 4 + c] = rgb[i * 3 + c];
    texels[i * 4 + 3] = 1.0f;
  }
  return texels;
}

// Written by BM_Pfstmo06Photograph and read by BM_Mantiuk06Photograph. Registering the former
// first puts each entry in place before it is needed.
std::map<std::pair<int64_t, int64_t>, double> pfstmoSeconds;  // per photograph and width

// pfstools' operator at the stage's contrast factor, file to file as a user
// runs it.
void BM_Pfstmo06Photograph(benchmark::State& state) {
  const auto w = uint32_t(state.range(0)), h = uint32_t(state.range(1));
  // Skips the benchmark unless the shell finds all three tools.
  if (!Run("command -v pfsin >/dev/null && command -v pfstmo_mantiuk06 >/dev/null && command -v pfsout >/dev/null")) {
    state.SkipWithError("pfstools is not installed (pfsin, pfstmo_mantiuk06, pfsout)");
    return;
  }
  const std::filesystem::path photo = Photograph(state.range(2), w, h);
  if (photo.empty()) {
    state.SkipWithError("the photograph could not be read or resized");
    return;
  }
  const auto output = WorkFolder() / ("pfstmo-" + photo.filename().string());
  // bash for pipefail: a failing first tool must fail the pipeline.
  const std::string command = "bash -o pipefail -c \"pfsin " + Quoted(photo) + " | pfstmo_mantiuk06 -f 0.4 | pfsout " +
                              Quoted(output) + "\" 2>/dev/null";
  double sum = 0;
  for (auto _ : state) {
    // Removed before each run, so the existence and size check shows that this run wrote the file.
    std::filesystem::remove(output);
    const auto begin = Clock::now();
    const bool ran = Run(command);
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    if (!ran || !std::filesystem::exists(output) || std::filesystem::file_size(output) == 0) {
      state.SkipWithError("pfstmo_mantiuk06 failed or wrote no image");
      return;
    }
    state.SetIterationTime(seconds);
    sum += seconds;
  }
  pfstmoSeconds[{state.range(2), state.range(0)}] = sum / double(state.iterations());
  // The Copy unit comes from BM_Copy's synthetic image at the same width.
  SetCopyUnits(state, sum / double(state.iterations()));
}

// The stage on the same photograph; pfstmo_ratio is its time over the
// operator's, measured just before in the same run.
void BM_Mantiuk06Photograph(benchmark::State& state) {
  const auto w = uint32_t(state.range(0)), h = uint32_t(state.range(1));
  const std::filesystem::path photo = Photograph(state.range(2), w, h);
  // An empty path gives empty texels, so both failures take the same skip.
  const std::vector<float> texels = photo.empty() ? std::vector<float>{} : ReadTexels(photo, w, h);
  if (texels.empty()) {
    state.SkipWithError("the photograph could not be read or resized");
    return;
  }
  const double seconds = TimeStage(state, texels, w, h);
  const auto pfstmo = pfstmoSeconds.find({state.range(2), state.range(0)});
  // For example, 0.5 s for the stage against 2 s for pfstools gives pfstmo_ratio = 0.25. It is set
  // only when both were measured.
  if (seconds > 0 && pfstmo != pfstmoSeconds.end()) state.counters["pfstmo_ratio"] = seconds / pfstmo->second;
}

// Discards every notice, so the stage runs without showing anything.
class NoNotice : public ToneCurveNotice {
 public:
  void Show(const std::wstring&) override {}
};

// Mean capture seconds per width, read by BM_Mai11Stage, which is registered after
// BM_Mai11Capture.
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
    // The failure is checked after the time is recorded, so a failed capture still ends the
    // benchmark with an error.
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
  // The stage is given the system temporary folder.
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
  // For example, a 40 ms stage against an 8 ms capture gives capture_readbacks = 5.
  if (capture > 0) state.counters["capture_readbacks"] = sum / double(state.iterations()) / capture;
}

// Two sizes, both timed by hand and reported in milliseconds.
void Sizes(benchmark::internal::Benchmark* b) {
  b->Args({1024, 512})->Args({2048, 1024})->UseManualTime()->Unit(benchmark::kMillisecond);
}

// Registered first, so copySeconds is filled before the benchmarks that report copy_passes run. If
// BM_Copy is filtered out, none of them shows the counter.
BENCHMARK(BM_Copy)->Apply(Sizes);
// Each of the three iterations runs two solves.
BENCHMARK(BM_SolverIteration)->Apply(Sizes)->Iterations(3);
BENCHMARK(BM_TransducerPasses)->Apply(Sizes);
// Five parts at each of the two sizes, ten runs in all. Each width is paired only with its own
// height.
BENCHMARK(BM_SolverParts)
    ->ArgsProduct({{1024}, {512}, {kScalarCopy, kCombination, kDot, kOperator, kCoarsestCopy}})
    ->ArgsProduct({{2048}, {1024}, {kScalarCopy, kCombination, kDot, kOperator, kCoarsestCopy}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mantiuk06Stage)->Apply(Sizes)->Iterations(2);

// Every bundled photograph at both sizes, four runs per benchmark, with two iterations each.
void PhotographSizes(benchmark::internal::Benchmark* b) {
  for (int64_t photo = 0; photo < int64_t(std::size(kPhotographs)); ++photo) {
    b->Args({1024, 512, photo})->Args({2048, 1024, photo});
  }
  b->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);
}

// Registered before BM_Mantiuk06Photograph, so pfstmo_ratio finds this time.
BENCHMARK(BM_Pfstmo06Photograph)->Apply(PhotographSizes);
BENCHMARK(BM_Mantiuk06Photograph)->Apply(PhotographSizes);
BENCHMARK(BM_Mai11Capture)->Apply(Sizes);
// Ten timed runs follow the one untimed warm-up run inside the benchmark.
BENCHMARK(BM_Mai11Stage)->Apply(Sizes)->Iterations(10);

}  // namespace

// The library's default main runs the registered benchmarks in registration order.
BENCHMARK_MAIN();
