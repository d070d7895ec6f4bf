// Where the light sources lie: a scale-space search with the scale-normalised
// Laplacian of Gaussian over the input's luminance stamps the extrema above a
// threshold as discs into the blob mask; the bright-pixel pass then keeps the
// pixels inside the mask whose luminance is above the light threshold.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "engine/tonemapping/StageProgress.h"
#include "gpu/RenderTexture.h"
#include "gpu/TextureOperations.h"
#include "platform/concurrency/CriticalSection.h"
#include "platform/d3d11/D3D11.h"

namespace Lumivex {

// The three programs and the parameter buffer, held by the panel.
struct BlobShaders {
  Microsoft::WRL::ComPtr<ID3D11ComputeShader> findExtremaComputeShader;
  Microsoft::WRL::ComPtr<ID3D11ComputeShader> makeMaskComputeShader;
  Microsoft::WRL::ComPtr<ID3D11ComputeShader> maskComputeShader;
  Microsoft::WRL::ComPtr<ID3D11Buffer> blobParameterBuffer;
};

// Re-creates the buffer, then loads the three programs in order; raises
// HResultError with the first failure.
void LoadBlobShaders(ID3D11Device* device, BlobShaders& shaders);

// Constant buffer slot 0 of MakeMask and Mask.
struct BlobParameterBlock {
  float radius = 0.0f;     // disc radius in pixels of the current level
  float threshold = 0.0f;  // response threshold, then luminance threshold
  float reserved[2] = {0.0f, 0.0f};
};
static_assert(sizeof(BlobParameterBlock) == 16);

// sqrt(sqrt(2)) and sqrt(2) in single precision.
float BlobScaleStep();
float BlobSqrt2();

// The smallest n >= 1 with 2 sqrt(2) k^(n-1) >= floor(min(W, H) / 5).
uint32_t BlobLevelCount(uint32_t width, uint32_t height);

// One response computed into a ring slot: scale s, the response of level `level`.
struct BlobResponseJob {
  uint32_t slot;
  uint32_t level;
  float scale;
};

// What one level of the search does: the responses it computes first, the
// ring slots FindExtrema reads as t0, t1, t2 (and the levels they hold), and
// the disc radius of the level.
struct BlobLevelStep {
  float sigma;
  float radius;
  std::vector<BlobResponseJob> responses;
  std::array<uint32_t, 3> inputSlots;
  std::array<uint32_t, 3> inputLevels;
};

// The search's levels: each response computed once, one level ahead, into
// the ring slot no longer needed.
std::vector<BlobLevelStep> BlobSchedule(uint32_t levelCount);

struct BlobSettings {
  bool blobChanged;           // BlobParameters.changed
  bool blobThresholdChanged;  // BlobParameters.blobThresholdChanged
  bool mantiuk06Changed;      // Mantiuk06Parameters.changed
  float blobThreshold;        // fractions of the luminance range
  float lightThreshold;
  uint32_t width;  // the image details
  uint32_t height;
  float minLuminance;
  float maxLuminance;
};

// Holds panelLock throughout; reports the record first and, with
// BlobdetectionProgress 100, last, and after each level of a search. Hands
// the mask after each level and the bright pixels to show. GPU failures are
// not examined: the stage runs to its end.
void DetectBlobs(ID3D11Device* device, ID3D11DeviceContext* context, TextureOperations& textureOperations,
                 const BlobShaders& shaders, concurrency::critical_section& panelLock, const StageReporter& reporter,
                 UpdateProgress& progress, const BlobSettings& settings, RenderTexture& blobMask,
                 RenderTexture& brightPixels, const IRenderTexture& input, const IRenderTexture& toneMapped,
                 const std::function<void(const IRenderTexture&)>& show);
// The same with the settings read by `readSettings` once panelLock is held,
// so that an open or another run cannot change them before the stage works.
void DetectBlobs(ID3D11Device* device, ID3D11DeviceContext* context, TextureOperations& textureOperations,
                 const BlobShaders& shaders, concurrency::critical_section& panelLock, const StageReporter& reporter,
                 UpdateProgress& progress, const std::function<BlobSettings()>& readSettings, RenderTexture& blobMask,
                 RenderTexture& brightPixels, const IRenderTexture& input, const IRenderTexture& toneMapped,
                 const std::function<void(const IRenderTexture&)>& show);

}  // namespace Lumivex
