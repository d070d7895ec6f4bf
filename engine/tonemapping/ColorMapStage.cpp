/*
 * Renders the result without glare. Under the panel lock, the target is cleared, and then the
 * source is either turned into luminance and mapped through the chosen map's lookup texture, or
 * copied unchanged. The overload with a fixed choice wraps it in a reader and forwards to the one
 * that does the work.
 */
#include "engine/tonemapping/ColorMapStage.h"

namespace Lumivex {

void ApplyColorMap(ID3D11Device* device, ID3D11DeviceContext* context, TextureOperations& textureOperations,
                   concurrency::critical_section& panelLock, std::shared_ptr<const ColorMap> selectedColorMap,
                   bool colorMapReversed, RenderTexture& target, const IRenderTexture& source) {
  ApplyColorMap(
      device, context, textureOperations, panelLock,
      [&] {
        // readChoice is called exactly once, so moving the by-value pointer out of this lambda is
        // sound.
        return ColorMapChoice{std::move(selectedColorMap), colorMapReversed};
      },
      target, source);
}

void ApplyColorMap(ID3D11Device* device, ID3D11DeviceContext* context, TextureOperations& textureOperations,
                   concurrency::critical_section& panelLock, const std::function<ColorMapChoice()>& readChoice,
                   RenderTexture& target, const IRenderTexture& source) {
  // The lock stays held until return, covering both the choice read and every GPU step.
  concurrency::critical_section::scoped_lock lock(panelLock);
  const ColorMapChoice choice = readChoice();
  const std::shared_ptr<const ColorMap>& selectedColorMap = choice.map;
  const bool colorMapReversed = choice.reversed;
  const float black[4] = {0.0f, 0.0f, 0.0f, 1.0f};
  if (ID3D11RenderTargetView* view = target.GetRenderTargetView()) context->ClearRenderTargetView(view, black);
  if (ID3D11DepthStencilView* view = target.GetDepthStencilView()) {
    context->ClearDepthStencilView(view, D3D11_CLEAR_DEPTH | D3D11_CLEAR_STENCIL, 1.0f, 0);
  }
  RenderTexture luminance;
  (void)luminance.Create(device, source.GetWidth(), source.GetHeight(), DXGI_FORMAT_R32_FLOAT);
  // With no map selected, the source is copied unchanged into the cleared target.
  if (selectedColorMap) {
    RenderTexture lookup;
    (void)selectedColorMap->CreateTexture(device, lookup, colorMapReversed);
    (void)textureOperations.Luminance(context, luminance, source);
    (void)textureOperations.ColorMapLookup(context, target, luminance, lookup);
  } else {
    (void)textureOperations.Copy(context, target, source);
  }
}

}  // namespace Lumivex
