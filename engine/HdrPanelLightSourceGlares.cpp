// The glare of each light source on its own, so that each can later be shown,
// hidden or animated alone, and their sum over the tone-mapped image.
#include <string>

#include "engine/HdrPanel.h"
#include "engine/glare/BrightPixelColours.h"

namespace Lumivex {

namespace {

constexpr size_t kMostLightSources = 8;

// The texels of a read-back R32G32B32A32_FLOAT image, rows packed.
std::span<float> Texels(DirectX::ScratchImage& image) {
  const DirectX::Image* first = image.GetImage(0, 0, 0);
  if (!first || first->format != DXGI_FORMAT_R32G32B32A32_FLOAT || first->rowPitch != first->width * 16) {
    throw HResultError(E_FAIL, "unexpected read-back layout");
  }
  return {reinterpret_cast<float*>(first->pixels), first->width * first->height * 4};
}

}  // namespace

void HdrPanel::RenderLightSourceGlares(const ProgressReporter& reporter, UpdateProgress& progress) {
  DirectX::ScratchImage bright;
  DirectX::ScratchImage input;
  // What the loop reads, taken under the lock: an overlapping run may empty
  // and refill the masks while this one renders from them.
  std::shared_ptr<const std::vector<std::vector<float>>> masks;
  bool render = false;
  bool showIntermediate = false;
  uint32_t width = 0;
  uint32_t height = 0;
  {
    LockedPanel lock(*this);
    const bool blobChanged = blobParameters.changed;
    // An image whose glare is left out still has its light sources.
    render = (blobChanged || glareParameters.wavelengthChanged) && glareLeftOut.empty();
    showIntermediate = outputParameters.showIntermediateResults;
    if (render || blobChanged) {
      ThrowIfFailed(DirectX::CaptureTexture(device.Get(), context.Get(), brightPixelsTexture.GetTexture(), bright));
      ThrowIfFailed(DirectX::CaptureTexture(device.Get(), context.Get(), inputTexture.GetTexture(), input));
      width = static_cast<uint32_t>(bright.GetMetadata().width);
      height = static_cast<uint32_t>(bright.GetMetadata().height);
    }
    if (blobChanged) {
      lightSourceMaskImages = std::make_shared<std::vector<std::vector<float>>>();
      RecolourBrightPixels(Texels(bright), Texels(input));
      ExtractLightSources(Texels(bright), *lightSourceMaskImages);
    }
    if (render) masks = lightSourceMaskImages;
  }
  if (render) RenderLightSourceMasks(reporter, progress, *masks, width, height, showIntermediate);
}

void HdrPanel::RenderLightSourceMasks(const ProgressReporter& reporter, UpdateProgress& progress,
                                      const std::vector<std::vector<float>>& masks, uint32_t width, uint32_t height,
                                      bool showIntermediate) {
  const size_t count = std::min(masks.size(), kMostLightSources);
  if (count == 0) return;
  int current = 0;
  int other = 1;
  SourceRenderTexture mask;
  // Each source adds its glare to the sum the last one left in a ping-pong
  // texture; a hover between two sources would draw over it.
  struct Held {
    explicit Held(HdrPanel& panel) : panel(panel) { panel.HoldPingPongs(); }
    ~Held() { panel.ReleasePingPongs(); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    HdrPanel& panel;
  } held(*this);
  for (size_t i = 0; i < count; ++i) {
    progress.Status = L"StatusGlaringString" + std::to_wstring(i);
    mask = SourceRenderTexture();
    // A mask of another size (an image opened meanwhile) cannot be uploaded.
    if (masks[i].size() != size_t{width} * height * 4) throw HResultError(E_INVALIDARG, "light-source mask size");
    // Made without the lock, which a rebuild after a loss replaces the device under.
    const Microsoft::WRL::ComPtr<ID3D11Device> maskDevice = CurrentDevice();
    ThrowIfFailed(
        mask.Create(maskDevice.Get(), width, height, DXGI_FORMAT_R32G32B32A32_FLOAT, masks[i].data(), width * 16));
    const IRenderTexture& base = i == 0 ? static_cast<const IRenderTexture&>(toneMappedTexture)
                                        : static_cast<const IRenderTexture&>(pingPongTextures[other]);
    if (lightSourceGate) lightSourceGate();
    {
      // The source's texture is looked up under the lock: an image opened
      // since the last source replaced the set, and the old one is gone.
      LockedPanel lock(*this);
      // A close made while this source waited records no pass of it.
      StopIfClosed();
      if (maskDevice.Get() != device.Get()) throw HResultError(DXGI_ERROR_DEVICE_REMOVED, "device lost");
      SimulateGlareLocked(reporter, progress, pingPongTextures[current], glareTexture, apertureTexture,
                          lightSourceGlareTextures.at(i), mask, base);
    }
    std::swap(current, other);
  }
  LockedPanel lock(*this);
  StopIfClosed();
  ThrowIfFailed(textureOperations.Copy(context.Get(), outputTexture, pingPongTextures[other]));
  ShowTexture(outputTexture, showIntermediate);
}

}  // namespace Lumivex
