// The spectral PSF's normalisation (scaled so that its luminance sums to 1000)
// and the steps that turn the normalised PSF into the glare filter.
#pragma once

#include <functional>

#include "gpu/RenderTexture.h"
#include "gpu/TextureOperations.h"

namespace Lumivex {

constexpr float kPsfLuminanceSum = 1000.0f;

// target = source / d with d = (luminance of the sum of all source texels) /
// 1000; source and target are R32G32B32A32_FLOAT of one size. Raises
// HResultError(E_INVALIDARG) when that luminance is 0 or not finite (all the
// range's colours black): there is nothing to normalise. Returns d.
float NormalizePsf(TextureOperations& operations, ID3D11Device* device, ID3D11DeviceContext* context,
                   const IRenderTexture& target, const IRenderTexture& source);

// The glare filter from the sum of the wavelengths' PSFs in `sum` (m x m, its
// origin at texel (0, 0)): normalised, clamped to [0, 1] so that the core
// saturates, moved by half a side so the origin lies at the centre, smoothed,
// and drawn over the whole filter image `glare`. `work` and `temporary` are
// images of the sum's size and format; `sum` and `work` are overwritten.
// `centred` runs once the PSF is centred, before the smoothing.
void FinishGlareFilter(TextureOperations& operations, ID3D11Device* device, ID3D11DeviceContext* context,
                       const IRenderTexture& glare, const IRenderTexture& sum, const IRenderTexture& work,
                       const IRenderTexture& temporary, const std::function<void()>& centred);

}  // namespace Lumivex
