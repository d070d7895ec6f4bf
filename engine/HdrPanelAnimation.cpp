// The two glare animations: each light source's glare brightened in turn, and
// the glare of all bright pixels pulsing over the composite.
#include <algorithm>

#include "engine/HdrPanel.h"

namespace Lumivex {

namespace {

constexpr int kHighlightFrames = 7;
constexpr unsigned int kHighlightWaitMs = 33;
constexpr unsigned int kHighlightHoldMs = 400;
constexpr unsigned int kFinalWaitMs = 33;
constexpr int kPulseFrames = 3;
constexpr unsigned int kPulseWaitMs = 16;

void ClearRenderTarget(ID3D11DeviceContext* context, const IRenderTexture& texture) {
  const float black[4] = {0.0f, 0.0f, 0.0f, 1.0f};
  if (ID3D11RenderTargetView* view = texture.GetRenderTargetView()) context->ClearRenderTargetView(view, black);
}

}  // namespace

ProcessingOperation HdrPanel::StartAnimationAsync(std::shared_ptr<ParametersView> parameters) {
  return StartProcessingOperation(std::move(parameters), [this](const ProgressReporter& reporter) {
    return RunAnimation(reporter, &HdrPanel::AnimateLightSources);
  });
}

ProcessingOperation HdrPanel::RunFlickerAnimationAsync(std::shared_ptr<ParametersView> parameters) {
  return StartProcessingOperation(std::move(parameters), [this](const ProgressReporter& reporter) {
    return RunAnimation(reporter, &HdrPanel::AnimateGlarePulse);
  });
}

bool HdrPanel::RunAnimation(const ProgressReporter& reporter, void (HdrPanel::*animation)()) {
  UpdateProgress progress;
  reporter.Report(progress);
  if (!loadingComplete || !imageLoaded) return false;
  try {
    (this->*animation)();
  } catch (const Closed&) {
    // Ended by the panel's close: the panel was ready with an image, so the
    // animation counts as run, as one ended by its flag does.
    return true;
  } catch (...) {
    if (closing) return true;  // the closed panel's device failed the frame on purpose
    WriteLog(CurrentTicks(), L"Started Animation. An exception occurred");
  }
  return true;
}

void HdrPanel::PresentAnimationFrame(const IRenderTexture& texture) {
  if (animationPresenter) {
    animationPresenter(texture);
  } else {
    ShowTexture(texture, outputParameters.showIntermediateResults);
  }
}

size_t HdrPanel::ComposeAnimationBase(RenderTexture& composite) {
  LockedPanel lock(*this);
  StopIfClosed();
  ThrowIfFailed(composite.Create(device.Get(), displayTexture.GetWidth(), displayTexture.GetHeight(),
                                 DXGI_FORMAT_R32G32B32A32_FLOAT));
  ID3D11DeviceContext* c = context.Get();
  ClearRenderTarget(c, outputTexture);
  ClearRenderTarget(c, pingPongTextures[0]);
  ClearRenderTarget(c, pingPongTextures[1]);
  textureOperations.Copy(c, pingPongTextures[0], displayTexture);
  // Glare images past the current light sources hold an earlier image's glare.
  const size_t sources = std::min(lightSourcePositions.size(), lightSourceGlareTextures.size());
  const float g = outputParameters.glareIntensity;
  const glm::vec3 one(1.0f, 1.0f, 1.0f);
  size_t current = 0;
  for (size_t i = 0; i < sources; ++i) {
    textureOperations.LinearCombination(c, pingPongTextures[1 - current], pingPongTextures[current], one,
                                        lightSourceGlareTextures[i], glm::vec3(g, g, g));
    current = 1 - current;
  }
  textureOperations.Copy(c, outputTexture, pingPongTextures[current]);
  PresentAnimationFrame(outputTexture);
  textureOperations.Copy(c, pingPongTextures[1 - current], outputTexture);
  textureOperations.Copy(c, composite, outputTexture);
  return sources;
}

void HdrPanel::AnimateLightSources() {
  RenderTexture composite;
  const size_t sources = ComposeAnimationBase(composite);
  const glm::vec3 one(1.0f, 1.0f, 1.0f);
  for (size_t source = 0; source < sources; ++source) {
    for (int i = 0; i < kHighlightFrames; ++i) {
      animationWait(kHighlightWaitMs);
      LockedPanel lock(*this);
      StopIfClosed();
      const float w = static_cast<float>(i) * (1.0f / 28.0f);
      textureOperations.LinearCombination(context.Get(), animationFrameTexture, composite, one,
                                          lightSourceGlareTextures[source], glm::vec3(w, w, w));
      PresentAnimationFrame(animationFrameTexture);
    }
    animationWait(kHighlightHoldMs);
    LockedPanel lock(*this);
    StopIfClosed();
    PresentAnimationFrame(composite);
  }
  animationWait(kFinalWaitMs);
  LockedPanel lock(*this);
  StopIfClosed();
  PresentAnimationFrame(outputTexture);
}

void HdrPanel::AnimateGlarePulse() {
  RenderTexture composite;
  ComposeAnimationBase(composite);
  const glm::vec3 one(1.0f, 1.0f, 1.0f);
  bool rising = true;
  do {
    for (int j = 0; j < kPulseFrames; ++j) {
      {
        // Checked once the lock is had: a close made while this waited for it
        // presents nothing more.
        LockedPanel lock(*this);
        StopIfClosed();
        const float up = static_cast<float>(j) * 0.1f * (1.0f / 3.0f);
        const float w = rising ? up : 0.1f - up;
        textureOperations.LinearCombination(context.Get(), animationFrameTexture, composite, one, convolvedGlareTexture,
                                            glm::vec3(w, w, w));
        PresentAnimationFrame(animationFrameTexture);
      }
      animationWait(kPulseWaitMs);
    }
    rising = !rising;
  } while (animationRunning);
  // A close also lowers the flag; it ends the pulse without its last frame.
  LockedPanel lock(*this);
  StopIfClosed();
  PresentAnimationFrame(outputTexture);
}

}  // namespace Lumivex
