// The GPU resources of the generic image operations: the textured-quad
// pipeline that draws a texture into a render target (plainly, gamma-corrected
// or as the glare lens) and the compute shaders of the element-wise
// arithmetic, reductions, filters, colour-map lookup and copy.
//
// The object keeps neither device nor context: Initialize takes the device and
// every operation the immediate context. Operations return an HRESULT
// (E_POINTER for a null context, or for a shader or parameter buffer that
// Initialize has not made yet); a render texture asked for a view it lacks
// raises HResultError(E_FAIL). Two operations must never interleave: the
// shared parameter buffers are written just before the pass that reads them.
#pragma once

#include <array>
#include <cstdint>
#include <glm/vec3.hpp>
#include <vector>

#include "gpu/RenderTexture.h"
#include "platform/d3d11/D3D11.h"

namespace Lumivex {

// View and projection matrices of the quad, each stored as the transpose of
// the row-vector matrix (so row by row as the column-vector matrix).
struct ViewProjectionBlock {
  std::array<float, 16> view;
  std::array<float, 16> projection;
};
static_assert(sizeof(ViewProjectionBlock) == 128);
ViewProjectionBlock MakeViewProjectionBlock();

struct GammaParameterBlock {
  float exponent;  // 1 / gamma when inverted, else gamma
  float gain;
  float reserved[2];
};
static_assert(sizeof(GammaParameterBlock) == 16);

struct GlareLensParameterBlock {
  float x, y;
  float radius, radiusAgain;
  float targetWidth, targetHeight;
  float one[2];
};
static_assert(sizeof(GlareLensParameterBlock) == 32);

// Eight 4-byte words, float32 except for Shift's two int32 words.
struct ComputeParameterBlock {
  std::array<uint32_t, 8> words{};
};
static_assert(sizeof(ComputeParameterBlock) == 32);

struct BlurParameterBlock {
  float sigma;
  float extent;
  float direction[2];  // (1, 0) along rows, then (0, 1) along columns
};
static_assert(sizeof(BlurParameterBlock) == 16);

// The one-channel formats drawn through the scalar pixel shaders.
bool IsScalarFormat(DXGI_FORMAT format);

class TextureOperations {
 public:
  template <class T>
  using ComPtr = Microsoft::WRL::ComPtr<T>;
  using Buffers = std::vector<ID3D11Buffer*>;
  using ShaderResources = std::vector<ID3D11ShaderResourceView*>;
  using UnorderedAccessViews = std::vector<ID3D11UnorderedAccessView*>;
  using RenderTargets = std::vector<ID3D11RenderTargetView*>;

  // ---- creation: each raises HResultError with the first failing code ----
  // Releases and re-creates every member, so it can run again after device loss.
  void Initialize(ID3D11Device* device);
  void LoadDrawingResources(ID3D11Device* device);  // its six jobs in parallel
  void CreateRasterizerState(ID3D11Device* device);
  void CreateBlurParameterBuffer(ID3D11Device* device);
  void LoadGammaCorrectionShaders(ID3D11Device* device);
  void LoadGlareLensShader(ID3D11Device* device);
  void LoadComputeShaders(ID3D11Device* device);  // the 27 compute shaders in parallel
  void LoadTextureRenderVertexShader(ID3D11Device* device);
  void LoadTextureRenderPixelShader(ID3D11Device* device);
  void LoadScalarTextureRenderPixelShader(ID3D11Device* device);
  void CreateViewProjectionBuffer(ID3D11Device* device);
  void CreateSamplerState(ID3D11Device* device);
  void CreateQuadVertexBuffer(ID3D11Device* device);

  // ---- drawing: the target's render target is cleared to (0, 0, 0, 1) and
  // its depth buffer, if any, to 1.0 / 0; everything but the rasterizer state
  // is unbound afterwards ----
  HRESULT DrawQuad(ID3D11DeviceContext* context, ID3D11RenderTargetView* renderTargetView,
                   ID3D11DepthStencilView* depthStencilView, const D3D11_VIEWPORT& viewport,
                   ID3D11PixelShader* pixelShader, Buffers pixelConstantBuffers, ShaderResources pixelShaderResources);
  // The source is pixel-shader resource 0, the extra views follow from slot 1.
  HRESULT DrawWithPixelShader(ID3D11DeviceContext* context, const IRenderTexture& target, const IRenderTexture& source,
                              ID3D11PixelShader* pixelShader, Buffers pixelConstantBuffers,
                              ShaderResources extraShaderResources);
  HRESULT DrawTexture(ID3D11DeviceContext* context, const IRenderTexture& target, const IRenderTexture& source);
  HRESULT DrawGammaCorrected(ID3D11DeviceContext* context, const IRenderTexture& target, const IRenderTexture& source,
                             float gamma, bool invert, float gain);
  // firstSource shows inside the circle of radius around (x, y), in target
  // texels; secondSource outside it.
  HRESULT DrawGlareLens(ID3D11DeviceContext* context, const IRenderTexture& target, const IRenderTexture& firstSource,
                        const IRenderTexture& secondSource, float radius, float x, float y);
  HRESULT DrawToTarget(ID3D11DeviceContext* context, const IRenderTexture& target,
                       const std::vector<const IRenderTexture*>& sources, ID3D11PixelShader* pixelShader,
                       Buffers pixelConstantBuffers);

  // ---- compute ----
  // Clears viewsToClear to (0, 0, 0, 1), binds everything from slot 0, runs
  // ceil(width / 16) x ceil(height / 16) groups and unbinds it all again.
  HRESULT Dispatch(ID3D11DeviceContext* context, ID3D11ComputeShader* computeShader, RenderTargets viewsToClear,
                   UnorderedAccessViews unorderedAccessViews, Buffers constantBuffers, ShaderResources shaderResources,
                   uint32_t width, uint32_t height);

  // Each writes target (cleared first) over its whole size; float3 constants
  // are per colour channel: x red, y green, z blue.
  HRESULT Luminance(ID3D11DeviceContext* context, const IRenderTexture& target, const IRenderTexture& source);
  HRESULT Copy(ID3D11DeviceContext* context, const IRenderTexture& target, const IRenderTexture& source);
  HRESULT ConstantAddition(ID3D11DeviceContext* context, const IRenderTexture& target, const IRenderTexture& source,
                           const glm::vec3& constant);
  HRESULT Subtraction(ID3D11DeviceContext* context, const IRenderTexture& target, const IRenderTexture& firstSource,
                      const IRenderTexture& secondSource);
  HRESULT Multiplication(ID3D11DeviceContext* context, const IRenderTexture& target, const IRenderTexture& firstSource,
                         const IRenderTexture& secondSource);
  HRESULT ConstantMultiplication(ID3D11DeviceContext* context, const IRenderTexture& target,
                                 const IRenderTexture& source, const glm::vec3& constant);
  // In place, not cleared; inout must be R32_FLOAT (the format of every caller).
  HRESULT MultiplicationEqual(ID3D11DeviceContext* context, const IRenderTexture& inout, const IRenderTexture& source);
  HRESULT ConstantMultiplicationEqual(ID3D11DeviceContext* context, const IRenderTexture& inout, float constant);
  // secondSource is a one-channel texture of the target's size.
  HRESULT ScalarMultiplication(ID3D11DeviceContext* context, const IRenderTexture& target,
                               const IRenderTexture& firstSource, const IRenderTexture& secondSource);
  HRESULT ConstantDivision(ID3D11DeviceContext* context, const IRenderTexture& target, const IRenderTexture& source,
                           const glm::vec3& constant);
  HRESULT ScalarDivision(ID3D11DeviceContext* context, const IRenderTexture& target, const IRenderTexture& firstSource,
                         const IRenderTexture& secondSource);
  HRESULT LinearCombination(ID3D11DeviceContext* context, const IRenderTexture& target,
                            const IRenderTexture& firstSource, const glm::vec3& firstWeight,
                            const IRenderTexture& secondSource, const glm::vec3& secondWeight);
  // inout = firstWeight x inout + secondWeight x source, in place.
  HRESULT LinearCombinationEqual(ID3D11DeviceContext* context, const IRenderTexture& inout, float firstWeight,
                                 const IRenderTexture& source, float secondWeight);
  HRESULT LowerBound(ID3D11DeviceContext* context, const IRenderTexture& target, const IRenderTexture& source,
                     const glm::vec3& bound);
  HRESULT Clamp(ID3D11DeviceContext* context, const IRenderTexture& target, const IRenderTexture& source,
                const glm::vec3& lower, const glm::vec3& upper);
  HRESULT Log(ID3D11DeviceContext* context, const IRenderTexture& target, const IRenderTexture& source);
  HRESULT Log10(ID3D11DeviceContext* context, const IRenderTexture& target, const IRenderTexture& source);
  HRESULT Exp10(ID3D11DeviceContext* context, const IRenderTexture& target, const IRenderTexture& source);
  HRESULT Laplace(ID3D11DeviceContext* context, const IRenderTexture& target, const IRenderTexture& source);
  HRESULT Absolute(ID3D11DeviceContext* context, const IRenderTexture& target, const IRenderTexture& source);
  // target (i, j) = source ((i - dx) mod width, (j - dy) mod height).
  HRESULT Shift(ID3D11DeviceContext* context, const IRenderTexture& target, const IRenderTexture& source, int32_t dx,
                int32_t dy);
  // image is R32_FLOAT; colorMapTexture is the map's n x 1 lookup texture.
  HRESULT ColorMapLookup(ID3D11DeviceContext* context, const IRenderTexture& target, const IRenderTexture& image,
                         const IRenderTexture& colorMapTexture);
  // Separable Gaussian: source along rows into temporary, then along columns
  // into target; temporary must be at least the target's size.
  HRESULT Blur(ID3D11DeviceContext* context, const IRenderTexture& target, const IRenderTexture& temporary,
               const IRenderTexture& source, float sigma, float extent);

  // Square levels of side 1, 2, 4, ... up to the largest power of two below
  // the larger of width and height (none for 1 x 1). Raises on failure.
  std::vector<RenderTexture> CreateReductionPyramid(ID3D11Device* device, uint32_t width, uint32_t height,
                                                    DXGI_FORMAT format);
  // Level 0 receives the per-channel sum, minimum or maximum of all source
  // texels; the first failing pass ends the reduction.
  HRESULT Sum(ID3D11DeviceContext* context, const std::vector<RenderTexture>& levels, const IRenderTexture& source);
  HRESULT Min(ID3D11DeviceContext* context, const std::vector<RenderTexture>& levels, const IRenderTexture& source);
  HRESULT Max(ID3D11DeviceContext* context, const std::vector<RenderTexture>& levels, const IRenderTexture& source);

  // Texel after texel from the top row down, 4 values per texel for
  // R32G32B32A32_FLOAT, 1 for R32_FLOAT; other formats raise E_INVALIDARG.
  // Blocks until the GPU has written the texture.
  std::vector<float> ReadBackTexture(ID3D11Device* device, ID3D11DeviceContext* context, const IRenderTexture& texture);
  // The one value of a 1 x 1 R32_FLOAT texture (a reduction's level 0).
  float ReadBackScalar(ID3D11Device* device, ID3D11DeviceContext* context, const IRenderTexture& texture);

  // ---- members, in declaration order; null until Initialize ----
  ComPtr<ID3D11RasterizerState> rasterizerState;
  ComPtr<ID3D11Buffer> viewProjectionBuffer;
  ComPtr<ID3D11SamplerState> samplerState;
  ComPtr<ID3D11InputLayout> inputLayout;
  ComPtr<ID3D11Buffer> vertexBuffer;
  ComPtr<ID3D11VertexShader> textureRenderVertexShader;
  ComPtr<ID3D11PixelShader> textureRenderPixelShader;
  ComPtr<ID3D11PixelShader> scalarTextureRenderPixelShader;
  ComPtr<ID3D11Buffer> blurParameterBuffer;
  ComPtr<ID3D11Buffer> gammaParameterBuffer;
  ComPtr<ID3D11PixelShader> gammaCorrectionPixelShader;
  ComPtr<ID3D11PixelShader> scalarGammaCorrectionPixelShader;
  ComPtr<ID3D11Buffer> glareLensParameterBuffer;
  ComPtr<ID3D11PixelShader> glareLensPixelShader;
  ComPtr<ID3D11Buffer> computeParameterBuffer;
  ComPtr<ID3D11ComputeShader> luminanceComputeShader;
  ComPtr<ID3D11ComputeShader> complexMultiplicationComputeShader;  // dispatched by the glare simulation
  ComPtr<ID3D11ComputeShader> sumComputeShader;
  ComPtr<ID3D11ComputeShader> minComputeShader;
  ComPtr<ID3D11ComputeShader> maxComputeShader;
  ComPtr<ID3D11ComputeShader> copyComputeShader;
  ComPtr<ID3D11ComputeShader> scalarDivisionComputeShader;
  ComPtr<ID3D11ComputeShader> constantDivisionComputeShader;
  ComPtr<ID3D11ComputeShader> constantAdditionComputeShader;
  ComPtr<ID3D11ComputeShader> subtractionComputeShader;
  ComPtr<ID3D11ComputeShader> multiplicationComputeShader;
  ComPtr<ID3D11ComputeShader> constantMultiplicationComputeShader;
  ComPtr<ID3D11ComputeShader> scalarMultiplicationComputeShader;
  ComPtr<ID3D11ComputeShader> multiplicationEqualComputeShader;
  ComPtr<ID3D11ComputeShader> constantMultiplicationEqualComputeShader;
  ComPtr<ID3D11ComputeShader> linearCombinationComputeShader;
  ComPtr<ID3D11ComputeShader> linearCombinationEqualComputeShader;
  ComPtr<ID3D11ComputeShader> lowerBoundComputeShader;
  ComPtr<ID3D11ComputeShader> clampComputeShader;
  ComPtr<ID3D11ComputeShader> logComputeShader;
  ComPtr<ID3D11ComputeShader> log10ComputeShader;
  ComPtr<ID3D11ComputeShader> exp10ComputeShader;
  ComPtr<ID3D11ComputeShader> blurComputeShader;
  ComPtr<ID3D11ComputeShader> laplaceComputeShader;
  ComPtr<ID3D11ComputeShader> absoluteComputeShader;
  ComPtr<ID3D11ComputeShader> shiftComputeShader;
  ComPtr<ID3D11ComputeShader> colorMapComputeShader;

 private:
  // One compute operation: an optional parameter block, the sources' views,
  // the target's unordered-access view (and its render-target view to clear).
  HRESULT RunOperation(ID3D11DeviceContext* context, ID3D11ComputeShader* shader, const IRenderTexture& target,
                       bool clearTarget, const ComputeParameterBlock* parameters,
                       const std::vector<const IRenderTexture*>& sources);
  HRESULT Reduce(ID3D11DeviceContext* context, ID3D11ComputeShader* shader, const std::vector<RenderTexture>& levels,
                 const IRenderTexture& source);
};

}  // namespace Lumivex
