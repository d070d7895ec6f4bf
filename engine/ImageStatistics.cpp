// The statistics stage: once per opened image it converts the loaded image
// into the float input texture and reduces it on the GPU to per-channel and
// luminance minimum, maximum and mean and the log-average luminance.
#include <cmath>
#include <stdexcept>

#include "engine/HdrPanel.h"

namespace Lumivex {

namespace {

// Offset that keeps the logarithm of a black pixel finite.
constexpr float kLogOffset = 0.00001f;

std::vector<float> ReadBackResult(TextureOperations& operations, ID3D11Device* device, ID3D11DeviceContext* context,
                                  const std::vector<RenderTexture>& levels, size_t expectedCount) {
  // A 1 x 1 image has no reduction level: there is nothing to read back.
  if (levels.empty()) throw std::out_of_range("the image is too small for a reduction");
  std::vector<float> values = operations.ReadBackTexture(device, context, levels.front());
  if (values.size() != expectedCount) throw HResultError(E_UNEXPECTED, "a reduction result of the wrong size");
  return values;
}

}  // namespace

void HdrPanel::ComputeImageStatistics(const ProgressReporter& reporter, UpdateProgress& progress) {
  LockedPanel lock(*this);
  // A device loss since the run began leaves only textures of the lost device.
  if (!imageLoaded) throw HResultError(DXGI_ERROR_DEVICE_REMOVED, "device lost");
  progress.LoadingProgress = 12.5;
  reporter.Report(progress);

  if (!imageDetails.valid) {
    const uint32_t width = imageDetails.width;
    const uint32_t height = imageDetails.height;
    ID3D11Device* d = device.Get();
    ID3D11DeviceContext* c = context.Get();
    const bool show = outputParameters.showIntermediateResults;
    auto report = [&](double value) {
      progress.LoadingProgress = value;
      reporter.Report(progress);
    };

    // The conversion of the file's pixel format is the input of every later stage.
    ThrowIfFailed(textureOperations.DrawTexture(c, inputTexture, sourceTexture));
    ShowTexture(inputTexture, show);

    RenderTexture luminance;
    RenderTexture offsetLuminance;
    ThrowIfFailed(luminance.Create(d, width, height, DXGI_FORMAT_R32_FLOAT));
    ThrowIfFailed(offsetLuminance.Create(d, width, height, DXGI_FORMAT_R32_FLOAT));
    std::vector<RenderTexture> levels =
        textureOperations.CreateReductionPyramid(d, width, height, DXGI_FORMAT_R32G32B32A32_FLOAT);

    ThrowIfFailed(textureOperations.Sum(c, levels, inputTexture));
    const std::vector<float> sum = ReadBackResult(textureOperations, d, c, levels, 4);
    report(25.0);
    ThrowIfFailed(textureOperations.Min(c, levels, inputTexture));
    const std::vector<float> minimum = ReadBackResult(textureOperations, d, c, levels, 4);
    report(37.5);
    ThrowIfFailed(textureOperations.Max(c, levels, inputTexture));
    const std::vector<float> maximum = ReadBackResult(textureOperations, d, c, levels, 4);
    report(50.0);

    ThrowIfFailed(textureOperations.Luminance(c, luminance, inputTexture));
    levels = textureOperations.CreateReductionPyramid(d, width, height, DXGI_FORMAT_R32_FLOAT);
    ShowTexture(luminance, show);
    ThrowIfFailed(textureOperations.Sum(c, levels, luminance));
    const float luminanceSum = ReadBackResult(textureOperations, d, c, levels, 1)[0];
    report(62.5);
    ThrowIfFailed(textureOperations.Min(c, levels, luminance));
    const float luminanceMin = ReadBackResult(textureOperations, d, c, levels, 1)[0];
    report(75.0);
    ThrowIfFailed(textureOperations.Max(c, levels, luminance));
    const float luminanceMax = ReadBackResult(textureOperations, d, c, levels, 1)[0];
    report(87.5);

    ThrowIfFailed(textureOperations.ConstantAddition(c, offsetLuminance, luminance,
                                                     glm::vec3(kLogOffset, kLogOffset, kLogOffset)));
    ThrowIfFailed(textureOperations.Log(c, luminance, offsetLuminance));
    ThrowIfFailed(textureOperations.Sum(c, levels, luminance));
    const float logSum = ReadBackResult(textureOperations, d, c, levels, 1)[0];

    std::lock_guard guard(detailsLock);
    if (imageDetails.width != width || imageDetails.height != height) throw HResultError(E_INVALIDARG);
    if (imageDetails.valid) throw HResultError(E_FAIL);
    const float count = static_cast<float>(width * height);
    imageDetails.averageRed = sum[0] / count;
    imageDetails.averageGreen = sum[1] / count;
    imageDetails.averageBlue = sum[2] / count;
    imageDetails.minRed = minimum[0];
    imageDetails.minGreen = minimum[1];
    imageDetails.minBlue = minimum[2];
    imageDetails.maxRed = maximum[0];
    imageDetails.maxGreen = maximum[1];
    imageDetails.maxBlue = maximum[2];
    imageDetails.averageLuminance = luminanceSum / count;
    imageDetails.minLuminance = luminanceMin;
    imageDetails.maxLuminance = luminanceMax;
    imageDetails.logAverageLuminance = std::exp(logSum / count);
    imageDetails.valid = true;
  }

  progress.LoadingProgress = 100.0;
  reporter.Report(progress);
}

}  // namespace Lumivex
