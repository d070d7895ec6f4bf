/*
 * Runs the contrast-domain stage on the GPU. The luminance becomes log10 values. Its gradient
 * pyramid goes through TransformToR, the contrast factor and TransformToG, and is then weighted by
 * CreateScale's weights. Its summed divergence becomes the right-hand side for
 * SolveBiconjugateGradient. The solver's operator is the same gradient, weight and divergence
 * chain applied to the current estimate, so the pyramid and intermediate lists serve as shared
 * scratch and are overwritten on every call. Mantiuk06Passes wraps each compute shader in one
 * dispatch and builds the per-level textures. After the solve, the result is read back, fitted
 * between its percentiles and multiplied back into the colour ratios.
 */
#include "engine/tonemapping/ToneMapMantiuk06.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <stdexcept>

#include "engine/tonemapping/BiconjugateGradientSolver.h"
#include "gpu/ShaderLoading.h"
#include "platform/concurrency/ParallelLoops.h"

namespace Lumivex {

namespace {

// Turns a broken size or count invariant into std::logic_error whose text is the checked
// condition.
void Require(bool condition, const char* text) {
  if (!condition) throw std::logic_error(text);
}

constexpr float kDisplayRange = 2.3f;  // log10 units between the two percentiles

}  // namespace

void LoadMantiuk06Shaders(ID3D11Device* device, Mantiuk06Shaders& shaders) {
  // Mantiuk06Passes keeps the filled struct by reference, so the struct must outlive every
  // Mantiuk06Passes built from it.
  LoadComputeShadersInParallel(
      device, {
                  {shaders.mantiuk06DivergenceComputeShader, L"Mantiuk06_DivergenceComputeShader.cso"},
                  {shaders.mantiuk06DownSampleComputeShader, L"Mantiuk06_DownSampleComputeShader.cso"},
                  {shaders.mantiuk06UpSampleComputeShader, L"Mantiuk06_UpSampleComputeShader.cso"},
                  {shaders.mantiuk06GradientComputeShader, L"Mantiuk06_GradientComputeShader.cso"},
                  {shaders.mantiuk06ScaleFactorComputeShader, L"Mantiuk06_ScaleFactorComputeShader.cso"},
                  {shaders.mantiuk06TransformToRComputeShader, L"Mantiuk06_TransformToRComputeShader.cso"},
                  {shaders.mantiuk06TransformToGComputeShader, L"Mantiuk06_TransformToGComputeShader.cso"},
              });
}

// Uses the same halving test as CreateIntermediate and CreatePyramid, so it gives their lengths.
// Example: 10x6 counts 10x6 and 5x3, then stops at 2x1, giving 2. Any side of 2 or less gives 0.
uint32_t LevelCount(uint32_t width, uint32_t height) {
  uint32_t count = 0;
  for (; width > 2 && height > 2; width >>= 1, height >>= 1) ++count;
  return count;
}

Mantiuk06Passes::Mantiuk06Passes(ID3D11Device* device, ID3D11DeviceContext* context, TextureOperations& operations,
                                 const Mantiuk06Shaders& shaders)
    : device(device), context(context), operations(operations), shaders(shaders) {}

// One dispatch, sized by first, writes both components. first and second are bound at once as
// render targets and unordered-access views in slots 0 and 1, and source is read as a shader
// resource.
void Mantiuk06Passes::Gradient(const RenderTexture& first, const RenderTexture& second, const IRenderTexture& source) {
  (void)operations.Dispatch(context, shaders.mantiuk06GradientComputeShader.Get(),
                            {first.GetRenderTargetView(), second.GetRenderTargetView()},
                            {first.GetUnorderedAccessView(), second.GetUnorderedAccessView()}, {},
                            {source.GetShaderResourceView()}, first.GetWidth(), first.GetHeight());
}

// Only widths are compared. The dispatch covers target's size and reads both components as shader
// resources.
void Mantiuk06Passes::Divergence(const RenderTexture& target, const RenderTexture& first, const RenderTexture& second) {
  Require(target.GetWidth() == first.GetWidth(), "target->GetWidth() == firstSource->GetWidth()");
  Require(first.GetWidth() == second.GetWidth(), "firstSource->GetWidth() == secondSource->GetWidth()");
  (void)operations.Dispatch(
      context, shaders.mantiuk06DivergenceComputeShader.Get(), {}, {target.GetUnorderedAccessView()}, {},
      {first.GetShaderResourceView(), second.GetShaderResourceView()}, target.GetWidth(), target.GetHeight());
}

// Integer halving matches the levels' >>= steps. Example: a 7x5 source needs a 3x2 target.
void Mantiuk06Passes::DownSample(const RenderTexture& target, const RenderTexture& source) {
  Require(target.GetWidth() == source.GetWidth() / 2, "target->GetWidth() == source->GetWidth() / 2");
  Require(target.GetHeight() == source.GetHeight() / 2, "target->GetHeight() == source->GetHeight() / 2");
  (void)operations.Dispatch(context, shaders.mantiuk06DownSampleComputeShader.Get(), {target.GetRenderTargetView()},
                            {target.GetUnorderedAccessView()}, {}, {source.GetShaderResourceView()}, target.GetWidth(),
                            target.GetHeight());
}

// The inverse of DownSample's check, so odd sizes pass. Example: a 7x5 target accepts a 3x2
// source.
void Mantiuk06Passes::UpSample(const RenderTexture& target, const RenderTexture& source) {
  Require(target.GetWidth() / 2 == source.GetWidth(), "target->GetWidth() / 2 == source->GetWidth()");
  Require(target.GetHeight() / 2 == source.GetHeight(), "target->GetHeight() / 2 == source->GetHeight()");
  (void)operations.Dispatch(context, shaders.mantiuk06UpSampleComputeShader.Get(), {target.GetRenderTargetView()},
                            {target.GetUnorderedAccessView()}, {}, {source.GetShaderResourceView()}, target.GetWidth(),
                            target.GetHeight());
}

// Writes weights derived from one gradient component into target. CreateScale calls it once per
// component and level.
void Mantiuk06Passes::ScaleFactor(const RenderTexture& target, const RenderTexture& source) {
  (void)operations.Dispatch(context, shaders.mantiuk06ScaleFactorComputeShader.Get(), {target.GetRenderTargetView()},
                            {target.GetUnorderedAccessView()}, {}, {source.GetShaderResourceView()}, target.GetWidth(),
                            target.GetHeight());
}

// Rewrites the texture in place through its unordered-access view; no shader resource is bound.
void Mantiuk06Passes::TransformToR(const RenderTexture& image) {
  (void)operations.Dispatch(context, shaders.mantiuk06TransformToRComputeShader.Get(), {},
                            {image.GetUnorderedAccessView()}, {}, {}, image.GetWidth(), image.GetHeight());
}

void Mantiuk06Passes::TransformToG(const RenderTexture& image) {
  (void)operations.Dispatch(context, shaders.mantiuk06TransformToGComputeShader.Get(), {},
                            {image.GetUnorderedAccessView()}, {}, {}, image.GetWidth(), image.GetHeight());
}

// Creates a one-channel float texture, discarding the Create result.
RenderTexture Mantiuk06Passes::Scalar(uint32_t width, uint32_t height) {
  RenderTexture texture;
  (void)texture.Create(device, width, height, DXGI_FORMAT_R32_FLOAT);
  return texture;
}

// Creates one scratch texture per level, finest first, in the order the level loops use.
std::vector<RenderTexture> Mantiuk06Passes::CreateIntermediate(uint32_t width, uint32_t height) {
  std::vector<RenderTexture> levels;
  for (; width > 2 && height > 2; width >>= 1, height >>= 1) levels.push_back(Scalar(width, height));
  return levels;
}

// Built with the same loop as CreateIntermediate, so index k of both lists has the same size.
std::vector<GradientPair> Mantiuk06Passes::CreatePyramid(uint32_t width, uint32_t height) {
  std::vector<GradientPair> levels;
  for (; width > 2 && height > 2; width >>= 1, height >>= 1) {
    levels.push_back({Scalar(width, height), Scalar(width, height)});
  }
  return levels;
}

// The weights come from the pyramid's values at the time of the call, so the pyramid must be
// filled first. They live in their own textures and are reused unchanged by every later
// MultiplyByScale.
std::vector<GradientPair> Mantiuk06Passes::CreateScale(const std::vector<GradientPair>& pyramid) {
  std::vector<GradientPair> scale;
  for (const GradientPair& level : pyramid) {
    GradientPair weights{Scalar(level.first.GetWidth(), level.first.GetHeight()),
                         Scalar(level.second.GetWidth(), level.second.GetHeight())};
    ScaleFactor(weights.first, level.first);
    ScaleFactor(weights.second, level.second);
    scale.push_back(std::move(weights));
  }
  return scale;
}

// Level 0 is a copy of image, each further level is the previous one downsampled, and each level's
// gradients are then written. Both lists are fully overwritten.
void Mantiuk06Passes::ComputeGradientPyramid(std::vector<GradientPair>& pyramid,
                                             std::vector<RenderTexture>& intermediate, const IRenderTexture& image) {
  Require(pyramid.size() == intermediate.size(), "target.size() == intermediate.size()");
  for (size_t k = 0; k < intermediate.size(); ++k) {
    if (k == 0) {
      (void)operations.Copy(context, intermediate[0], image);
    } else {
      DownSample(intermediate[k], intermediate[k - 1]);
    }
    Gradient(pyramid[k].first, pyramid[k].second, intermediate[k]);
  }
}

// Multiplies both components of every level in place by the weights at the same index.
void Mantiuk06Passes::MultiplyByScale(std::vector<GradientPair>& pyramid, const std::vector<GradientPair>& scale) {
  Require(pyramid.size() == scale.size(), "pyramid.size() == scale.size()");
  for (size_t k = 0; k < pyramid.size(); ++k) {
    (void)operations.MultiplicationEqual(context, pyramid[k].first, scale[k].first);
    (void)operations.MultiplicationEqual(context, pyramid[k].second, scale[k].second);
  }
}

void Mantiuk06Passes::SumDivergence(const RenderTexture& target, std::vector<RenderTexture>& intermediate,
                                    const std::vector<GradientPair>& pyramid) {
  Require(intermediate.size() == pyramid.size(), "intermediate.size() == pyramid.size()");
  // Counts down from the coarsest level to level 0. The test `k-- > 0` ends after k = 0 without
  // the unsigned value wrapping.
  for (size_t k = intermediate.size(); k-- > 0;) {
    if (k + 1 == intermediate.size()) {
      // The coarsest level starts at zero, so it holds only its own divergence. Each finer level
      // starts as the upsampled coarser sum, and the copy after the loop takes level 0.
      const float black[4] = {0.0f, 0.0f, 0.0f, 1.0f};
      context->ClearRenderTargetView(intermediate[k].GetRenderTargetView(), black);
    } else {
      UpSample(intermediate[k], intermediate[k + 1]);
    }
    Divergence(intermediate[k], pyramid[k].first, pyramid[k].second);
  }
  (void)operations.Copy(context, target, intermediate.at(0));
}

Percentiles ComputePercentiles(std::vector<float> values) {
  // NaN breaks the sort's ordering and an infinity the interpolation.
  values.erase(std::remove_if(values.begin(), values.end(), [](float v) { return !std::isfinite(v); }), values.end());
  // For an empty or all-non-finite input, lo = hi = 0, and the caller then uses scale 0.
  if (values.empty()) return {0.0f, 0.0f};
  concurrency::parallel_sort(values.begin(), values.end());
  const size_t n = values.size();
  // Interpolates between order statistics at the fractional rank h = (n - 1) p / 100. Example: n =
  // 1001 gives h = 1 for p = 0.1 and h = 999 for p = 99.9, both with f = 0. With n = 1, both
  // results are values[0].
  auto at = [&](float p) {
    const float h = (static_cast<float>(n - 1) * p) * 0.01f;
    const auto i = static_cast<size_t>(std::floor(h));
    // Clamped to n - 1 so that a rank rounded up in float arithmetic cannot index past the end.
    const auto j = std::min(static_cast<size_t>(std::ceil(h)), n - 1);
    const float f = h - static_cast<float>(i);
    return values[i] + f * (values[j] - values[i]);
  };
  return {at(0.1f), at(99.9f)};
}

void ToneMapMantiuk06(ID3D11Device* device, ID3D11DeviceContext* context, TextureOperations& textureOperations,
                      const Mantiuk06Shaders& shaders, concurrency::critical_section& panelLock,
                      const StageReporter& reporter, UpdateProgress& progress, const Mantiuk06Settings& settings,
                      RenderTexture& target, const IRenderTexture& source,
                      const std::function<void(const IRenderTexture&)>& show) {
  // The lambda captures settings by reference and is called once the lock is held.
  ToneMapMantiuk06(
      device, context, textureOperations, shaders, panelLock, reporter, progress, [&settings] { return settings; },
      target, source, show);
}

void ToneMapMantiuk06(ID3D11Device* device, ID3D11DeviceContext* context, TextureOperations& textureOperations,
                      const Mantiuk06Shaders& shaders, concurrency::critical_section& panelLock,
                      const StageReporter& reporter, UpdateProgress& progress,
                      const std::function<Mantiuk06Settings()>& readSettings, RenderTexture& target,
                      const IRenderTexture& source, const std::function<void(const IRenderTexture&)>& show) {
  // The lock covers the whole stage, including every solver iteration and show callback.
  concurrency::critical_section::scoped_lock lock(panelLock);
  const Mantiuk06Settings settings = readSettings();
  reporter(progress);
  // Without a change, the target keeps its contents and only the progress is reported.
  if (settings.changed) {
    const uint32_t width = settings.width;
    const uint32_t height = settings.height;
    TextureOperations& ops = textureOperations;
    Mantiuk06Passes passes(device, context, ops, shaders);
    auto image = [&](DXGI_FORMAT format) {
      RenderTexture texture;
      (void)texture.Create(device, width, height, format);
      return texture;
    };
    // luminance holds the source luminance and later its log10, and work is scratch. ratios holds
    // each channel divided by the luminance, both floored at eps, so colour can be rebuilt from
    // the solved luminance at the end.
    RenderTexture luminance = image(DXGI_FORMAT_R32_FLOAT);
    RenderTexture work = image(DXGI_FORMAT_R32_FLOAT);
    RenderTexture ratios = image(DXGI_FORMAT_R32G32B32A32_FLOAT);
    RenderTexture colour = image(DXGI_FORMAT_R32G32B32A32_FLOAT);

    (void)ops.Luminance(context, luminance, source);
    // A black image has no maximum to scale from: the smallest normal float
    // keeps the logarithm finite.
    float eps = settings.maxLuminance * 1e-7f;
    // The negated test also catches NaN, zero, negatives and denormals. Example: maxLuminance 1000
    // gives eps 1e-4, and maxLuminance 0 gives FLT_MIN.
    if (!(eps >= FLT_MIN) || !std::isfinite(eps)) eps = FLT_MIN;
    (void)ops.LowerBound(context, colour, source, {eps, eps, eps});
    (void)ops.LowerBound(context, work, luminance, {eps, eps, eps});
    (void)ops.ScalarDivision(context, ratios, colour, work);
    (void)ops.Log10(context, luminance, work);

    // Both lists are empty when either side is 2 or less.
    std::vector<RenderTexture> intermediate = passes.CreateIntermediate(width, height);
    std::vector<GradientPair> pyramid = passes.CreatePyramid(width, height);
    // Without a level there are no gradients to solve for: the log luminance
    // itself is mapped onto the display range.
    if (!intermediate.empty()) {
      // Builds the right-hand side from the log luminance. This first pass also fills the pyramid
      // that the weights below are taken from.
      passes.ComputeGradientPyramid(pyramid, intermediate, luminance);
      for (GradientPair& level : pyramid) {
        passes.TransformToR(level.first);
        passes.TransformToR(level.second);
      }
      for (GradientPair& level : pyramid) {
        (void)ops.ConstantMultiplicationEqual(context, level.first, settings.contrastFactor);
        (void)ops.ConstantMultiplicationEqual(context, level.second, settings.contrastFactor);
      }
      for (GradientPair& level : pyramid) {
        passes.TransformToG(level.first);
        passes.TransformToG(level.second);
      }
      // The weights are taken once, from the transformed gradients, and stay fixed for every apply
      // call.
      const std::vector<GradientPair> scale = passes.CreateScale(pyramid);
      passes.MultiplyByScale(pyramid, scale);
      RenderTexture divergence = image(DXGI_FORMAT_R32_FLOAT);
      // After this, divergence holds the right-hand side, and pyramid and intermediate are free to
      // act as apply's scratch.
      passes.SumDivergence(divergence, intermediate, pyramid);

      // The solver's operator applies the same chain to v, overwriting pyramid and intermediate
      // but leaving scale untouched.
      auto apply = [&](const RenderTexture& v, RenderTexture& out) {
        passes.ComputeGradientPyramid(pyramid, intermediate, v);
        passes.MultiplyByScale(pyramid, scale);
        passes.SumDivergence(out, intermediate, pyramid);
      };
      // Each solver value passes through PageProgress, so NaN reports 0 and all other values are
      // clamped to 0..100.
      auto solverProgress = [&](double value) {
        progress.TonemappingProgress = PageProgress(value);
        reporter(progress);
      };
      SolveBiconjugateGradient(device, context, ops, width, height, apply, luminance, divergence,
                               SolverSettings{501, 0.001f}, solverProgress, show);
    }

    // Reads back what luminance holds after the solve; with no level, this is still the plain log
    // luminance.
    const std::vector<float> temp = ops.ReadBackTexture(device, context, luminance);
    Require(size_t{width} * height == temp.size(), "n == temp.size()");
    const Percentiles percentiles = ComputePercentiles(temp);
    const float lo = percentiles.lo;
    // The fit maps a value v to 10^((v - lo) s - 2.3) with s = 2.3 / (hi - lo), so lo becomes
    // 10^-2.3 and hi becomes 1. Example: lo = -1 and hi = 3 give s = 0.575, and v = 1 maps to
    // 10^-1.15. Values above hi exceed 1 until the final clamp.
    const float hi = percentiles.hi;
    // A solution constant over the central pixels has no range to stretch:
    // every pixel then lands where the lower percentile would.
    const float s = hi > lo ? kDisplayRange / (hi - lo) : 0.0f;
    (void)ops.ConstantAddition(context, work, luminance, {-lo, -lo, -lo});
    (void)ops.ConstantMultiplication(context, luminance, work, {s, s, s});
    (void)ops.ConstantAddition(context, work, luminance, {-kDisplayRange, -kDisplayRange, -kDisplayRange});
    (void)ops.Exp10(context, luminance, work);
    (void)ops.ScalarMultiplication(context, colour, ratios, luminance);
    (void)ops.Clamp(context, target, colour, {0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f});
  }
  // Reached on both paths, so a run without a change still reports completion.
  progress.TonemappingProgress = 100.0;
  reporter(progress);
}

}  // namespace Lumivex
