// Presentation: which texture each stage shows, the gamma rule, and the two
// show-result requests of the page.
#include <algorithm>

#include "engine/HdrPanel.h"

namespace Lumivex {

void HdrPanel::ShowTexture(const IRenderTexture& texture, bool show) {
  // A stage that shows its work may have run past a request's parameters.
  CopyPendingParameters();
  if (!show) return;
  ID3D11DeviceContext* c = context.Get();
  if (outputParameters.gammaCorrection) {
    // Only the output itself is drawn with the exponent 2.2 under an inverse output gamma.
    const bool invert = !(outputParameters.inverseOutputGamma && &texture == &outputTexture);
    ThrowIfFailed(textureOperations.DrawGammaCorrected(c, screenTarget, texture, 2.2f, invert, 1.0f));
  } else {
    ThrowIfFailed(textureOperations.DrawTexture(c, screenTarget, texture));
  }
  const ID3D11Device1* before = device.Get();
  Present();
  // A present that met device loss has rebuilt the device: every texture the
  // caller still holds belongs to the lost one, so its work ends here.
  if (device.Get() != before || !imageLoaded) throw HResultError(DXGI_ERROR_DEVICE_REMOVED, "device lost");
}

const IRenderTexture& HdrPanel::SelectDisplayTexture() {
  ID3D11DeviceContext* c = context.Get();
  switch (static_cast<DisplayOutputId>(outputParameters.displayOutput)) {
    case DisplayOutputId::Input:
      return inputTexture;
    case DisplayOutputId::BlobMask:
      return blobMaskTexture;
    case DisplayOutputId::Overlay:
      return brightPixelsTexture;
    case DisplayOutputId::TonemappedImage:
      return toneMappedTexture;
    case DisplayOutputId::Aperture:
    case DisplayOutputId::Glare: {
      // The square stage image, scaled to the image's shorter side, in the
      // top-left corner. Failures leave the scratch texture as it was.
      const RenderTexture& stage = outputParameters.displayOutput == static_cast<int32_t>(DisplayOutputId::Aperture)
                                       ? apertureTexture
                                       : glareTexture;
      const uint32_t side = std::min(imageDetails.width, imageDetails.height);
      RenderTexture square;
      if (SUCCEEDED(square.Create(device.Get(), side, side, DXGI_FORMAT_R32G32B32A32_FLOAT)) &&
          SUCCEEDED(textureOperations.DrawTexture(c, square, stage))) {
        textureOperations.Copy(c, scratchTexture, square);
      }
      return scratchTexture;
    }
    case DisplayOutputId::GlareOverlay: {
      const float g = outputParameters.glareIntensity;
      textureOperations.ConstantMultiplication(c, scratchTexture, convolvedGlareTexture, glm::vec3(g, g, g));
      return scratchTexture;
    }
    default:
      return outputTexture;
  }
}

void HdrPanel::Render() {
  LockedPanel lock(*this);
  if (!imageLoaded) throw HResultError(DXGI_ERROR_DEVICE_REMOVED, "device lost");
  ShowTexture(SelectDisplayTexture(), true);
}

bool HdrPanel::ShowResult(const ProgressReporter& reporter, bool withGlare) {
  UpdateProgress progress;
  reporter.Report(progress);
  glareShown = withGlare;
  if (closing || !loadingComplete || !imageLoaded) return false;
  try {
    LockedPanel lock(*this);
    ShowTexture(withGlare ? outputTexture : displayTexture, outputParameters.showIntermediateResults);
  } catch (...) {
    WriteLog(CurrentTicks(), L"Show result with glares. An exception occurred");
  }
  return true;
}

ProcessingOperation HdrPanel::ShowResultWithoutGlareAsync(std::shared_ptr<ParametersView> parameters) {
  return StartProcessingOperation(std::move(parameters),
                                  [this](const ProgressReporter& reporter) { return ShowResult(reporter, false); });
}

ProcessingOperation HdrPanel::ShowResultWithGlareAsync(std::shared_ptr<ParametersView> parameters) {
  return StartProcessingOperation(std::move(parameters),
                                  [this](const ProgressReporter& reporter) { return ShowResult(reporter, true); });
}

}  // namespace Lumivex
