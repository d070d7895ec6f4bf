#include "engine/tonemapping/Mai11Stage.h"

#include <cstring>
#include <stdexcept>
#include <vector>

#include "imaging/DirectXTex.h"

namespace Lumivex {

void ToneMapMai11(ID3D11Device* device, ID3D11DeviceContext* context, TextureOperations& textureOperations,
                  concurrency::critical_section& panelLock, const StageReporter& reporter, UpdateProgress& progress,
                  RenderTexture& target, const IRenderTexture& source, uint32_t width, uint32_t height,
                  const std::filesystem::path& localFolder, ToneCurveNotice& notice) {
  concurrency::critical_section::scoped_lock lock(panelLock);
  reporter(progress);
  DirectX::ScratchImage capture;
  ThrowIfFailed(DirectX::CaptureTexture(device, context, source.GetTexture(), capture));
  const DirectX::Image* image = capture.GetImage(0, 0, 0);
  if (image == nullptr || image->width != width) throw std::logic_error("width == image->width");
  if (image->height != height) throw std::logic_error("height == image->height");
  std::vector<Rgba> records(size_t{width} * height);
  std::memcpy(records.data(), image->pixels, records.size() * sizeof(Rgba));
  capture.Release();
  SourceRenderTexture result = RunMai11(device, width, height, std::move(records), localFolder, notice);
  ThrowIfFailed(textureOperations.Copy(context, target, result));
  progress.TonemappingProgress = 100.0;
  reporter(progress);
}

}  // namespace Lumivex
