// Makes the result without glare: the tone-mapped image in false colour
// through the selected colour map, or unchanged without one.
#pragma once

#include <functional>
#include <memory>

#include "colormaps/ColorMap.h"
#include "gpu/RenderTexture.h"
#include "gpu/TextureOperations.h"
#include "platform/concurrency/CriticalSection.h"
#include "platform/d3d11/D3D11.h"

namespace Lumivex {

// Holds panelLock throughout. The target is cleared first (render target to
// (0, 0, 0, 1), depth to 1.0 and stencil to 0), so nothing of an earlier run
// survives; the map's lookup texture is made anew at every call.
void ApplyColorMap(ID3D11Device* device, ID3D11DeviceContext* context, TextureOperations& textureOperations,
                   concurrency::critical_section& panelLock, std::shared_ptr<const ColorMap> selectedColorMap,
                   bool colorMapReversed, RenderTexture& target, const IRenderTexture& source);

// The selected map and its direction.
struct ColorMapChoice {
  std::shared_ptr<const ColorMap> map;
  bool reversed;
};
// The same with the map read by `readChoice` once panelLock is held, so that
// another run cannot change it between the read and the stage's work.
void ApplyColorMap(ID3D11Device* device, ID3D11DeviceContext* context, TextureOperations& textureOperations,
                   concurrency::critical_section& panelLock, const std::function<ColorMapChoice()>& readChoice,
                   RenderTexture& target, const IRenderTexture& source);

}  // namespace Lumivex
