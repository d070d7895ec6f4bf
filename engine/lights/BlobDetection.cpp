/*
 * Runs a scale-space blob search on the GPU and builds the bright-pixel image. BlobLevelCount and
 * BlobSchedule plan the levels on the CPU: sigma grows by the fourth root of 2 per level, and a
 * three-slot ring of response textures is rotated so that each response is computed once.
 * DetectBlobs holds the panel lock while it walks the schedule, computing responses, finding
 * extrema over three adjacent levels and stamping discs into the mask. It then runs the mask pass
 * that writes the bright pixels. Both passes share one parameter buffer, which is uploaded again
 * before each dispatch that reads it.
 */
#include "engine/lights/BlobDetection.h"

#include <algorithm>
#include <cmath>
#include <glm/vec3.hpp>

#include "gpu/Direct3DHelpers.h"
#include "gpu/ShaderLoading.h"

namespace Lumivex {
namespace {

// Fills the mask's colour with value and resets any depth and stencil, so discs from an earlier
// search do not remain.
void ClearMask(ID3D11DeviceContext* context, const RenderTexture& mask, float value) {
  const float colour[4] = {value, value, value, 1.0f};
  if (ID3D11RenderTargetView* view = mask.GetRenderTargetView()) context->ClearRenderTargetView(view, colour);
  if (ID3D11DepthStencilView* view = mask.GetDepthStencilView()) {
    context->ClearDepthStencilView(view, D3D11_CLEAR_DEPTH | D3D11_CLEAR_STENCIL, 1.0f, 0);
  }
}

void Upload(ID3D11DeviceContext* context, ID3D11Buffer* buffer, const BlobParameterBlock& block) {
  // Replaces the whole constant buffer; the upload is skipped when no buffer was created.
  if (buffer) context->UpdateSubresource(buffer, 0, nullptr, &block, 0, 0);
}

}  // namespace

void LoadBlobShaders(ID3D11Device* device, BlobShaders& shaders) {
  if (!device) throw HResultError(E_POINTER, "no device for the blob shaders");
  // Releases any earlier buffer first, because GetAddressOf does not release it, so loading again
  // does not leak the old one.
  shaders.blobParameterBuffer.Reset();
  const D3D11_BUFFER_DESC description{
      sizeof(BlobParameterBlock), D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER, 0, 0, 0};
  ThrowIfFailed(device->CreateBuffer(&description, nullptr, shaders.blobParameterBuffer.GetAddressOf()));
  ThrowIfFailed(LoadComputeShader(device, shaders.findExtremaComputeShader, L"FindExtremaComputeShader.cso"));
  ThrowIfFailed(LoadComputeShader(device, shaders.makeMaskComputeShader, L"MakeMaskComputeShader.cso"));
  ThrowIfFailed(LoadComputeShader(device, shaders.maskComputeShader, L"MaskComputeShader.cso"));
}

float BlobScaleStep() { return std::sqrt(std::sqrt(2.0f)); }
float BlobSqrt2() { return std::sqrt(2.0f); }

// Example: a 1000 x 800 image gives z = 160; at 24 levels 2√2 k^23 is about 152, still below 160,
// and at 25 levels it is about 181, so the count is 25. A shorter side below 5 gives z = 0 and a
// single level.
uint32_t BlobLevelCount(uint32_t width, uint32_t height) {
  const double k = BlobScaleStep();
  const double s2 = BlobSqrt2();
  const uint32_t z = std::min(width, height) / 5;
  uint32_t levels = 1;
  while (z > 2.0 * s2 * std::pow(k, static_cast<double>(levels - 1))) ++levels;
  return levels;
}

std::vector<BlobLevelStep> BlobSchedule(uint32_t levelCount) {
  const float k = BlobScaleStep();
  const float s2 = BlobSqrt2();
  std::vector<BlobLevelStep> steps;
  steps.reserve(levelCount);
  // After the first level the three ring indices rotate together by one per level, so the slot
  // that held the oldest response, two levels back, is the one refilled.
  uint32_t current = 1, previous = 0, next = 2;
  std::array<uint32_t, 3> held{};  // the level whose response each slot holds
  for (uint32_t n = 0; n < levelCount; ++n) {
    BlobLevelStep step{};
    step.sigma = static_cast<float>(std::pow(static_cast<double>(k), static_cast<double>(n)));
    step.radius = step.sigma * s2;
    const float nextSigma = step.sigma * k;
    if (n == 0) {
      // Level 0 has no level below it, so it computes both its own response and the next one, and
      // passes level 1 as both t1 and t2.
      step.responses = {{1, 0, step.sigma}, {2, 1, nextSigma}};
      step.inputSlots = {1, 2, 2};
    } else {
      current = (current + 1) % 3;
      previous = (previous + 1) % 3;
      next = (next + 1) % 3;
      if (n + 1 < levelCount) {
        step.responses = {{next, n + 1, nextSigma}};
        step.inputSlots = {current, previous, next};
      } else {
        // The last level has no level above it, so the level below is passed twice and nothing new
        // is computed.
        step.inputSlots = {current, previous, previous};
      }
    }
    // Tracks which level each slot holds after this step's jobs, so inputLevels names what
    // FindExtrema reads; for example, at n = 1 the slots 2, 1, 0 hold levels 1, 0, 2.
    for (const BlobResponseJob& job : step.responses) held[job.slot] = job.level;
    for (size_t i = 0; i < 3; ++i) step.inputLevels[i] = held[step.inputSlots[i]];
    steps.push_back(std::move(step));
  }
  return steps;
}

void DetectBlobs(ID3D11Device* device, ID3D11DeviceContext* context, TextureOperations& textureOperations,
                 const BlobShaders& shaders, concurrency::critical_section& panelLock, const StageReporter& reporter,
                 UpdateProgress& progress, const BlobSettings& settings, RenderTexture& blobMask,
                 RenderTexture& brightPixels, const IRenderTexture& input, const IRenderTexture& toneMapped,
                 const std::function<void(const IRenderTexture&)>& show) {
  // Wraps the fixed settings in a reader so that both overloads share one body.
  DetectBlobs(
      device, context, textureOperations, shaders, panelLock, reporter, progress, [&settings] { return settings; },
      blobMask, brightPixels, input, toneMapped, show);
}

void DetectBlobs(ID3D11Device* device, ID3D11DeviceContext* context, TextureOperations& textureOperations,
                 const BlobShaders& shaders, concurrency::critical_section& panelLock, const StageReporter& reporter,
                 UpdateProgress& progress, const std::function<BlobSettings()>& readSettings, RenderTexture& blobMask,
                 RenderTexture& brightPixels, const IRenderTexture& input, const IRenderTexture& toneMapped,
                 const std::function<void(const IRenderTexture&)>& show) {
  // The lock is held across the whole stage, including the GPU work and the show and reporter
  // callbacks.
  concurrency::critical_section::scoped_lock lock(panelLock);
  const BlobSettings settings = readSettings();
  reporter(progress);
  const uint32_t w = settings.width;
  const uint32_t h = settings.height;
  ID3D11Buffer* buffer = shaders.blobParameterBuffer.Get();
  BlobParameterBlock block{};

  if (settings.blobThresholdChanged) {
    if (settings.blobThreshold == 0.0f) {
      // Every pixel counts as blob.
      ClearMask(context, blobMask, 1.0f);
    } else {
      const std::vector<BlobLevelStep> schedule = BlobSchedule(BlobLevelCount(w, h));
      ClearMask(context, blobMask, 0.0f);
      // The search textures are single-channel floats of the image's size and exist only for this
      // search.
      RenderTexture luminance, a, b, extrema, ring[3];
      for (RenderTexture* t : {&luminance, &a, &b, &extrema, &ring[0], &ring[1], &ring[2]}) {
        (void)t->Create(device, w, h, DXGI_FORMAT_R32_FLOAT);
      }
      // The response threshold is a fraction of the luminance range: a range of 0 to 50 with
      // blobThreshold 0.1 gives 5. It is uploaded together with each level's radius.
      block.threshold = (settings.maxLuminance - settings.minLuminance) * settings.blobThreshold;
      (void)textureOperations.Luminance(context, luminance, input);
      for (size_t n = 0; n < schedule.size(); ++n) {
        const BlobLevelStep& step = schedule[n];
        for (const BlobResponseJob& job : step.responses) {
          // The magnitude of the scale-normalised Laplacian of Gaussian.
          const float s = job.scale;
          (void)textureOperations.Blur(context, b, a, luminance, s, 3.0f);
          (void)textureOperations.Laplace(context, a, b);
          (void)textureOperations.ConstantMultiplication(context, b, a, glm::vec3(s * s));
          (void)textureOperations.Absolute(context, ring[job.slot], b);
        }
        (void)textureOperations.Dispatch(
            context, shaders.findExtremaComputeShader.Get(), {extrema.GetRenderTargetView()},
            {extrema.GetUnorderedAccessView()}, {},
            {ring[step.inputSlots[0]].GetShaderResourceView(), ring[step.inputSlots[1]].GetShaderResourceView(),
             ring[step.inputSlots[2]].GetShaderResourceView()},
            w, h);
        // Radius is sigma times √2; level 4 has sigma 2 and a radius of about 2.83 pixels.
        block.radius = step.radius;
        Upload(context, buffer, block);
        (void)textureOperations.Dispatch(context, shaders.makeMaskComputeShader.Get(), {},
                                         {blobMask.GetUnorderedAccessView()}, {buffer},
                                         {extrema.GetShaderResourceView()}, w, h);
        show(blobMask);
        // The search fills at most n / (levels + 1) of the bar and leaves the last share for the
        // end; with 25 levels, the first level reports about 3.8%.
        progress.BlobdetectionProgress = static_cast<double>(n + 1) * 100.0 / static_cast<double>(schedule.size() + 1);
        reporter(progress);
      }
    }
  }

  // The bright pixels are rebuilt when either setting changed, even when the mask is kept from an
  // earlier search.
  if (settings.blobChanged || settings.mantiuk06Changed) {
    // Unlike the response threshold, this one is an absolute luminance: a range of 0 to 50 with
    // lightThreshold 0.2 gives 10.
    block.threshold = settings.minLuminance + (settings.maxLuminance - settings.minLuminance) * settings.lightThreshold;
    Upload(context, buffer, block);
    (void)textureOperations.Dispatch(
        context, shaders.maskComputeShader.Get(), {brightPixels.GetRenderTargetView()},
        {brightPixels.GetUnorderedAccessView()}, {buffer},
        {input.GetShaderResourceView(), toneMapped.GetShaderResourceView(), blobMask.GetShaderResourceView()}, w, h);
    show(brightPixels);
  }

  // Reported as finished even when neither branch ran.
  progress.BlobdetectionProgress = 100.0;
  reporter(progress);
}

}  // namespace Lumivex
