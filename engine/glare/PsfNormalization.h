// The spectral PSF's normalisation: scaled so that its luminance sums to 1000.
#pragma once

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

}  // namespace Lumivex
