/*
 * Scales the summed PSF so that its luminance totals 1000, then turns it into the glare filter.
 * NormalizePsf reduces the source to one texel through a reduction pyramid, reads that texel back
 * and divides every texel by the result. FinishGlareFilter calls it first and then clamps, shifts,
 * smooths and draws, passing the image back and forth between sum and work so that each step reads
 * the previous step's output.
 */
#include "engine/glare/PsfNormalization.h"

#include <cmath>

namespace Lumivex {

float NormalizePsf(TextureOperations& operations, ID3D11Device* device, ID3D11DeviceContext* context,
                   const IRenderTexture& target, const IRenderTexture& source) {
  const std::vector<RenderTexture> levels =
      operations.CreateReductionPyramid(device, source.GetWidth(), source.GetHeight(), DXGI_FORMAT_R32G32B32A32_FLOAT);
  ThrowIfFailed(operations.Sum(context, levels, source));
  const std::vector<float> sum = operations.ReadBackTexture(device, context, levels.front());
  if (sum.size() < 4) throw HResultError(E_FAIL, "the filter's sum could not be read");
  // Rec. 709 luminance weights over the summed colour; for example, a summed luminance of 2000
  // gives a divisor of 2, which halves every texel.
  const float divisor = ((0.2126f * sum[0] + 0.7152f * sum[1]) + 0.0722f * sum[2]) / kPsfLuminanceSum;
  if (!(divisor > 0.0f) || !std::isfinite(divisor))
    throw HResultError(E_INVALIDARG, "the glare filter has no luminance");
  ThrowIfFailed(operations.ConstantDivision(context, target, source, glm::vec3(divisor, divisor, divisor)));
  return divisor;
}

void FinishGlareFilter(TextureOperations& operations, ID3D11Device* device, ID3D11DeviceContext* context,
                       const IRenderTexture& glare, const IRenderTexture& sum, const IRenderTexture& work,
                       const IRenderTexture& temporary, const std::function<void()>& centred) {
  NormalizePsf(operations, device, context, work, sum);
  // Clamp writes back into sum, so the shift reads the clamped PSF from sum and writes it into
  // work.
  operations.Clamp(context, sum, work, glm::vec3(0.0f), glm::vec3(1.0f));
  const auto half = static_cast<int32_t>(sum.GetWidth() / 2);
  operations.Shift(context, work, sum, -half, -half);
  if (centred) centred();
  operations.Blur(context, sum, temporary, work, 2.0f, 3.0f);
  operations.DrawTexture(context, glare, sum);
}

}  // namespace Lumivex
