// The stage driver of the global tone mapper: reads the source image back,
// runs Mai11 on the CPU and copies the result into the target.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>

#include "engine/tonemapping/Mai11.h"
#include "engine/tonemapping/StageProgress.h"
#include "gpu/RenderTexture.h"
#include "gpu/TextureOperations.h"
#include "platform/concurrency/CriticalSection.h"
#include "platform/d3d11/D3D11.h"

namespace Lumivex {

// Holds panelLock throughout. width and height are the image details' size,
// which the source, R32G32B32A32_FLOAT, must have (std::logic_error
// otherwise); failed capture or copy raise HResultError. Sets
// TonemappingProgress to 100.
void ToneMapMai11(ID3D11Device* device, ID3D11DeviceContext* context, TextureOperations& textureOperations,
                  concurrency::critical_section& panelLock, const StageReporter& reporter, UpdateProgress& progress,
                  RenderTexture& target, const IRenderTexture& source, uint32_t width, uint32_t height,
                  const std::filesystem::path& localFolder, ToneCurveNotice& notice);

// The image size the stage checks the source against.
struct Mai11Size {
  uint32_t width;
  uint32_t height;
};
// The same with the size read by `readSize` once panelLock is held, so that
// an open cannot replace the image between the read and the stage's work.
void ToneMapMai11(ID3D11Device* device, ID3D11DeviceContext* context, TextureOperations& textureOperations,
                  concurrency::critical_section& panelLock, const StageReporter& reporter, UpdateProgress& progress,
                  RenderTexture& target, const IRenderTexture& source, const std::function<Mai11Size()>& readSize,
                  const std::filesystem::path& localFolder, ToneCurveNotice& notice);

}  // namespace Lumivex
