// The contrast-domain tone mapper of Mantiuk et al. (2006) on the GPU: a
// pyramid of log-luminance gradients mapped to perceptual responses, scaled
// by the contrast factor, mapped back, weighted, and integrated again by the
// biconjugate-gradient solver; the solution is fitted onto 2.3 log units
// between its 0.1 % and 99.9 % percentiles.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "engine/tonemapping/StageProgress.h"
#include "gpu/RenderTexture.h"
#include "gpu/TextureOperations.h"
#include "platform/concurrency/CriticalSection.h"
#include "platform/d3d11/D3D11.h"

namespace Lumivex {

// The seven passes' shaders, held by the panel.
struct Mantiuk06Shaders {
  Microsoft::WRL::ComPtr<ID3D11ComputeShader> mantiuk06DivergenceComputeShader;
  Microsoft::WRL::ComPtr<ID3D11ComputeShader> mantiuk06DownSampleComputeShader;
  Microsoft::WRL::ComPtr<ID3D11ComputeShader> mantiuk06UpSampleComputeShader;
  Microsoft::WRL::ComPtr<ID3D11ComputeShader> mantiuk06GradientComputeShader;
  Microsoft::WRL::ComPtr<ID3D11ComputeShader> mantiuk06ScaleFactorComputeShader;
  Microsoft::WRL::ComPtr<ID3D11ComputeShader> mantiuk06TransformToRComputeShader;
  Microsoft::WRL::ComPtr<ID3D11ComputeShader> mantiuk06TransformToGComputeShader;
};

// Loads all seven in parallel; raises HResultError with the first failure.
void LoadMantiuk06Shaders(ID3D11Device* device, Mantiuk06Shaders& shaders);

// The two gradient components of one level: right, then down.
struct GradientPair {
  RenderTexture first;
  RenderTexture second;
};

// Level k is (W >> k) x (H >> k), for as long as both sides are at least 3.
uint32_t LevelCount(uint32_t width, uint32_t height);

// The passes and the level operations. Pass results are not examined (a failed
// pass shows as a wrong image); broken size invariants raise std::logic_error
// with the condition as text.
class Mantiuk06Passes {
 public:
  Mantiuk06Passes(ID3D11Device* device, ID3D11DeviceContext* context, TextureOperations& operations,
                  const Mantiuk06Shaders& shaders);

  void Gradient(const RenderTexture& first, const RenderTexture& second, const IRenderTexture& source);
  // Adds the divergence of (first, second) to target.
  void Divergence(const RenderTexture& target, const RenderTexture& first, const RenderTexture& second);
  void DownSample(const RenderTexture& target, const RenderTexture& source);
  void UpSample(const RenderTexture& target, const RenderTexture& source);
  void ScaleFactor(const RenderTexture& target, const RenderTexture& source);
  void TransformToR(const RenderTexture& image);
  void TransformToG(const RenderTexture& image);

  std::vector<RenderTexture> CreateIntermediate(uint32_t width, uint32_t height);
  std::vector<GradientPair> CreatePyramid(uint32_t width, uint32_t height);
  std::vector<GradientPair> CreateScale(const std::vector<GradientPair>& pyramid);
  void ComputeGradientPyramid(std::vector<GradientPair>& pyramid, std::vector<RenderTexture>& intermediate,
                              const IRenderTexture& image);
  void MultiplyByScale(std::vector<GradientPair>& pyramid, const std::vector<GradientPair>& scale);
  // Raises std::out_of_range when there is no level.
  void SumDivergence(const RenderTexture& target, std::vector<RenderTexture>& intermediate,
                     const std::vector<GradientPair>& pyramid);

 private:
  RenderTexture Scalar(uint32_t width, uint32_t height);

  ID3D11Device* device;
  ID3D11DeviceContext* context;
  TextureOperations& operations;
  const Mantiuk06Shaders& shaders;
};

// The interpolated 0.1 % and 99.9 % order statistics. NaN and infinite values
// take no part; with none left both are 0.
struct Percentiles {
  float lo;
  float hi;
};
Percentiles ComputePercentiles(std::vector<float> values);

struct Mantiuk06Settings {
  bool changed;          // Mantiuk06Parameters.changed: without it the stage only reports
  float contrastFactor;  // Mantiuk06Parameters.contrastFactor
  uint32_t width;        // the image details' size and maximum luminance
  uint32_t height;
  float maxLuminance;
};

// Holds panelLock throughout and reports the record first and, with
// TonemappingProgress 100, last; the solver reports in between and hands each
// iteration's solution to show (the panel's ShowTexture with its
// ShowIntermediateResults value).
void ToneMapMantiuk06(ID3D11Device* device, ID3D11DeviceContext* context, TextureOperations& textureOperations,
                      const Mantiuk06Shaders& shaders, concurrency::critical_section& panelLock,
                      const StageReporter& reporter, UpdateProgress& progress, const Mantiuk06Settings& settings,
                      RenderTexture& target, const IRenderTexture& source,
                      const std::function<void(const IRenderTexture&)>& show);
// The same with the settings read by `readSettings` once panelLock is held,
// so that an open or another run cannot change them before the stage works.
void ToneMapMantiuk06(ID3D11Device* device, ID3D11DeviceContext* context, TextureOperations& textureOperations,
                      const Mantiuk06Shaders& shaders, concurrency::critical_section& panelLock,
                      const StageReporter& reporter, UpdateProgress& progress,
                      const std::function<Mantiuk06Settings()>& readSettings, RenderTexture& target,
                      const IRenderTexture& source, const std::function<void(const IRenderTexture&)>& show);

}  // namespace Lumivex
