// Compute operations, reductions and read-back of the texture operations.
#include <bit>
#include <cstring>
#include <stdexcept>

#include "gpu/Direct3DHelpers.h"
#include "gpu/TextureOperations.h"

namespace Lumivex {

namespace {

// Clear colour for every render target view that Dispatch is given: zero red, green and blue with
// alpha one.
constexpr FLOAT kOpaqueBlack[4] = {0.0f, 0.0f, 0.0f, 1.0f};
// Number of pixels one thread group covers along x and along y in GroupCount's division.
constexpr uint32_t kGroupSize = 16;

// Rounds up so that a partial tile still gets a group. For example, 33 gives 2 + 1 = 3 groups, 32
// gives exactly 2, and 0 gives 0.
uint32_t GroupCount(uint32_t size) { return size / kGroupSize + (size % kGroupSize != 0 ? 1 : 0); }

// Words 0-2 and, for a second value, words 4-6.
ComputeParameterBlock MakeBlock(const glm::vec3& first, const glm::vec3& second = glm::vec3(0.0f)) {
  ComputeParameterBlock block;
  for (int i = 0; i < 3; ++i) {
    // std::bit_cast keeps each float's bit pattern, so a shader that reads the word as a float
    // sees the same value; 1.0f is stored as 0x3F800000. The second vector starts at word 4, byte
    // 16, which is the next 16-byte constant register, and word 3 is not written here.
    block.words[i] = std::bit_cast<uint32_t>(first[i]);
    block.words[4 + i] = std::bit_cast<uint32_t>(second[i]);
  }
  return block;
}

// Words 0 and 1.
ComputeParameterBlock MakeBlock(float first, float second) {
  ComputeParameterBlock block;
  // Both scalars sit in the first constant register; no word after word 1 is written.
  block.words[0] = std::bit_cast<uint32_t>(first);
  block.words[1] = std::bit_cast<uint32_t>(second);
  return block;
}

ComputeParameterBlock MakeShiftBlock(int32_t dx, int32_t dy) {
  ComputeParameterBlock block;
  // Converting to unsigned keeps the two's-complement bits, so dx = -1 is stored as 0xFFFFFFFF and
  // reads back as -1 from a signed shader word.
  block.words[0] = static_cast<uint32_t>(dx);
  block.words[1] = static_cast<uint32_t>(dy);
  return block;
}

// The texture's texels as floats, through a staging copy mapped for reading.
std::vector<float> CaptureFloats(ID3D11Device* device, ID3D11DeviceContext* context, ID3D11Texture2D* texture) {
  // Failures here throw instead of returning an HRESULT. Only the two 32-bit float formats are
  // accepted, because the copy below assumes four floats or one float per texel.
  if (!device || !context || !texture) throw HResultError(E_POINTER);
  D3D11_TEXTURE2D_DESC desc;
  texture->GetDesc(&desc);
  uint32_t floatsPerTexel = 0;
  if (desc.Format == DXGI_FORMAT_R32G32B32A32_FLOAT) {
    floatsPerTexel = 4;
  } else if (desc.Format == DXGI_FORMAT_R32_FLOAT) {
    floatsPerTexel = 1;
  } else {
    throw HResultError(E_INVALIDARG);
  }
  // The staging copy keeps the source's width, height and format but drops mips, array slices,
  // multisampling and bindings. A staging texture takes no bind flags and needs CPU read access
  // before it can be mapped.
  desc.MipLevels = 1;
  desc.ArraySize = 1;
  desc.SampleDesc = {1, 0};
  desc.Usage = D3D11_USAGE_STAGING;
  desc.BindFlags = 0;
  desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  desc.MiscFlags = 0;
  Microsoft::WRL::ComPtr<ID3D11Texture2D> staging;
  ThrowIfFailed(device->CreateTexture2D(&desc, nullptr, &staging));
  // The copy is queued on the context, and Map with D3D11_MAP_READ waits for it to finish before
  // it hands out the pointer.
  context->CopyResource(staging.Get(), texture);
  D3D11_MAPPED_SUBRESOURCE mapped;
  ThrowIfFailed(context->Map(staging.Get(), 0, D3D11_MAP_READ, 0, &mapped));
  // Rows are copied one at a time because the mapped RowPitch can be larger than the packed row.
  // For example, a 3-texel RGBA row is 12 floats (48 bytes), but RowPitch may be padded past that,
  // so rows are read at row * RowPitch and written densely.
  const size_t rowFloats = size_t{desc.Width} * floatsPerTexel;
  std::vector<float> values(rowFloats * desc.Height);
  for (uint32_t row = 0; row < desc.Height; ++row) {
    std::memcpy(values.data() + row * rowFloats,
                static_cast<const uint8_t*>(mapped.pData) + size_t{row} * mapped.RowPitch, rowFloats * sizeof(float));
  }
  // Unmapped before returning. The vector holds its own copy, so the staging texture can be
  // released with the ComPtr.
  context->Unmap(staging.Get(), 0);
  return values;
}

}  // namespace

// Clears, binds, runs and then unbinds one compute pass. When context or shader is null it returns
// E_POINTER without touching the pipeline.
HRESULT TextureOperations::Dispatch(ID3D11DeviceContext* context, ID3D11ComputeShader* computeShader,
                                    RenderTargets viewsToClear, UnorderedAccessViews unorderedAccessViews,
                                    Buffers constantBuffers, ShaderResources shaderResources, uint32_t width,
                                    uint32_t height) {
  if (!context || !computeShader) return E_POINTER;
  // Null entries are skipped. A cleared target holds opaque black in every texel the shader does
  // not write.
  for (ID3D11RenderTargetView* view : viewsToClear) {
    if (view) context->ClearRenderTargetView(view, kOpaqueBlack);
  }
  HRESULT hr = SetComputeStage(context, computeShader, constantBuffers, unorderedAccessViews, shaderResources);
  if (FAILED(hr)) return hr;
  // Runs one thread per pixel, rounded up to whole groups; a 100×50 target runs 7×4 groups.
  context->Dispatch(GroupCount(width), GroupCount(height), 1);  // zero groups run nothing
  // Binding null arrays of the same lengths empties every slot this pass used. That way a texture
  // written here can be bound as a shader resource by the next pass, since Direct3D 11 does not
  // allow one resource to be bound as both input and unordered access output at once. The result
  // of this unbinding becomes the return value.
  return SetComputeStage(context, nullptr, Buffers(constantBuffers.size(), nullptr),
                         UnorderedAccessViews(unorderedAccessViews.size(), nullptr),
                         ShaderResources(shaderResources.size(), nullptr));
}

// Shared path for the per-pixel operations. The target is the only unordered access view, the
// sources are bound as shader resources in the order given, and the grid covers the target's width
// and height.
HRESULT TextureOperations::RunOperation(ID3D11DeviceContext* context, ID3D11ComputeShader* shader,
                                        const IRenderTexture& target, bool clearTarget,
                                        const ComputeParameterBlock* parameters,
                                        const std::vector<const IRenderTexture*>& sources) {
  Buffers constantBuffers;
  // Constant buffer slot 0 is filled only when parameters are given. UpdateSubresource with no box
  // reads as many bytes from parameters as the buffer holds.
  if (parameters) {
    if (!context || !computeParameterBuffer) return E_POINTER;
    context->UpdateSubresource(computeParameterBuffer.Get(), 0, nullptr, parameters, 0, 0);
    constantBuffers.push_back(computeParameterBuffer.Get());
  }
  ShaderResources views;
  // For two-source operations, firstSource goes to slot 0 and secondSource to slot 1, and the
  // shaders see them in that order.
  for (const IRenderTexture* source : sources) views.push_back(source->GetShaderResourceView());
  ID3D11UnorderedAccessView* targetView = target.GetUnorderedAccessView();
  RenderTargets toClear;
  // The in-place variants pass false because their target is also their input; clearing it would
  // replace that input with opaque black.
  if (clearTarget) toClear.push_back(target.GetRenderTargetView());
  return Dispatch(context, shader, std::move(toClear), {targetView}, std::move(constantBuffers), std::move(views),
                  target.width, target.height);
}

HRESULT TextureOperations::Luminance(ID3D11DeviceContext* context, const IRenderTexture& target,
                                     const IRenderTexture& source) {
  return RunOperation(context, luminanceComputeShader.Get(), target, true, nullptr, {&source});
}

HRESULT TextureOperations::Copy(ID3D11DeviceContext* context, const IRenderTexture& target,
                                const IRenderTexture& source) {
  return RunOperation(context, copyComputeShader.Get(), target, true, nullptr, {&source});
}

HRESULT TextureOperations::ConstantAddition(ID3D11DeviceContext* context, const IRenderTexture& target,
                                            const IRenderTexture& source, const glm::vec3& constant) {
  const ComputeParameterBlock block = MakeBlock(constant);
  return RunOperation(context, constantAdditionComputeShader.Get(), target, true, &block, {&source});
}

HRESULT TextureOperations::Subtraction(ID3D11DeviceContext* context, const IRenderTexture& target,
                                       const IRenderTexture& firstSource, const IRenderTexture& secondSource) {
  return RunOperation(context, subtractionComputeShader.Get(), target, true, nullptr, {&firstSource, &secondSource});
}

HRESULT TextureOperations::Multiplication(ID3D11DeviceContext* context, const IRenderTexture& target,
                                          const IRenderTexture& firstSource, const IRenderTexture& secondSource) {
  return RunOperation(context, multiplicationComputeShader.Get(), target, true, nullptr, {&firstSource, &secondSource});
}

HRESULT TextureOperations::ConstantMultiplication(ID3D11DeviceContext* context, const IRenderTexture& target,
                                                  const IRenderTexture& source, const glm::vec3& constant) {
  const ComputeParameterBlock block = MakeBlock(constant);
  return RunOperation(context, constantMultiplicationComputeShader.Get(), target, true, &block, {&source});
}

HRESULT TextureOperations::MultiplicationEqual(ID3D11DeviceContext* context, const IRenderTexture& inout,
                                               const IRenderTexture& source) {
  // inout is bound only as the unordered access view and is updated in place, with source in slot
  // 0.
  return RunOperation(context, multiplicationEqualComputeShader.Get(), inout, false, nullptr, {&source});
}

HRESULT TextureOperations::ConstantMultiplicationEqual(ID3D11DeviceContext* context, const IRenderTexture& inout,
                                                       float constant) {
  const ComputeParameterBlock block = MakeBlock(constant, 0.0f);
  // No sources are bound: the shader works only on inout and the factor in word 0, and word 1 is
  // written as zero.
  return RunOperation(context, constantMultiplicationEqualComputeShader.Get(), inout, false, &block, {});
}

HRESULT TextureOperations::ScalarMultiplication(ID3D11DeviceContext* context, const IRenderTexture& target,
                                                const IRenderTexture& firstSource, const IRenderTexture& secondSource) {
  return RunOperation(context, scalarMultiplicationComputeShader.Get(), target, true, nullptr,
                      {&firstSource, &secondSource});
}

HRESULT TextureOperations::ConstantDivision(ID3D11DeviceContext* context, const IRenderTexture& target,
                                            const IRenderTexture& source, const glm::vec3& constant) {
  const ComputeParameterBlock block = MakeBlock(constant);
  return RunOperation(context, constantDivisionComputeShader.Get(), target, true, &block, {&source});
}

HRESULT TextureOperations::ScalarDivision(ID3D11DeviceContext* context, const IRenderTexture& target,
                                          const IRenderTexture& firstSource, const IRenderTexture& secondSource) {
  return RunOperation(context, scalarDivisionComputeShader.Get(), target, true, nullptr, {&firstSource, &secondSource});
}

HRESULT TextureOperations::LinearCombination(ID3D11DeviceContext* context, const IRenderTexture& target,
                                             const IRenderTexture& firstSource, const glm::vec3& firstWeight,
                                             const IRenderTexture& secondSource, const glm::vec3& secondWeight) {
  const ComputeParameterBlock block = MakeBlock(firstWeight, secondWeight);
  return RunOperation(context, linearCombinationComputeShader.Get(), target, true, &block,
                      {&firstSource, &secondSource});
}

HRESULT TextureOperations::LinearCombinationEqual(ID3D11DeviceContext* context, const IRenderTexture& inout,
                                                  float firstWeight, const IRenderTexture& source, float secondWeight) {
  // firstWeight goes to word 0 and secondWeight to word 1, both in the first constant register.
  const ComputeParameterBlock block = MakeBlock(firstWeight, secondWeight);
  return RunOperation(context, linearCombinationEqualComputeShader.Get(), inout, false, &block, {&source});
}

HRESULT TextureOperations::LowerBound(ID3D11DeviceContext* context, const IRenderTexture& target,
                                      const IRenderTexture& source, const glm::vec3& bound) {
  const ComputeParameterBlock block = MakeBlock(bound);
  return RunOperation(context, lowerBoundComputeShader.Get(), target, true, &block, {&source});
}

HRESULT TextureOperations::Clamp(ID3D11DeviceContext* context, const IRenderTexture& target,
                                 const IRenderTexture& source, const glm::vec3& lower, const glm::vec3& upper) {
  // lower fills words 0-2 and upper fills words 4-6, the same layout LinearCombination uses for
  // its two weights.
  const ComputeParameterBlock block = MakeBlock(lower, upper);
  return RunOperation(context, clampComputeShader.Get(), target, true, &block, {&source});
}

HRESULT TextureOperations::Log(ID3D11DeviceContext* context, const IRenderTexture& target,
                               const IRenderTexture& source) {
  return RunOperation(context, logComputeShader.Get(), target, true, nullptr, {&source});
}

HRESULT TextureOperations::Log10(ID3D11DeviceContext* context, const IRenderTexture& target,
                                 const IRenderTexture& source) {
  return RunOperation(context, log10ComputeShader.Get(), target, true, nullptr, {&source});
}

HRESULT TextureOperations::Exp10(ID3D11DeviceContext* context, const IRenderTexture& target,
                                 const IRenderTexture& source) {
  return RunOperation(context, exp10ComputeShader.Get(), target, true, nullptr, {&source});
}

HRESULT TextureOperations::Laplace(ID3D11DeviceContext* context, const IRenderTexture& target,
                                   const IRenderTexture& source) {
  return RunOperation(context, laplaceComputeShader.Get(), target, true, nullptr, {&source});
}

HRESULT TextureOperations::Absolute(ID3D11DeviceContext* context, const IRenderTexture& target,
                                    const IRenderTexture& source) {
  return RunOperation(context, absoluteComputeShader.Get(), target, true, nullptr, {&source});
}

HRESULT TextureOperations::Shift(ID3D11DeviceContext* context, const IRenderTexture& target,
                                 const IRenderTexture& source, int32_t dx, int32_t dy) {
  const ComputeParameterBlock block = MakeShiftBlock(dx, dy);
  return RunOperation(context, shiftComputeShader.Get(), target, true, &block, {&source});
}

HRESULT TextureOperations::ColorMapLookup(ID3D11DeviceContext* context, const IRenderTexture& target,
                                          const IRenderTexture& image, const IRenderTexture& colorMapTexture) {
  return RunOperation(context, colorMapComputeShader.Get(), target, true, nullptr, {&image, &colorMapTexture});
}

HRESULT TextureOperations::Blur(ID3D11DeviceContext* context, const IRenderTexture& target,
                                const IRenderTexture& temporary, const IRenderTexture& source, float sigma,
                                float extent) {
  // Separable blur in two passes that share one constant buffer: first along rows from source into
  // temporary, then along columns from temporary into target.
  if (!context || !blurParameterBuffer) return E_POINTER;
  const BlurParameterBlock alongRows{sigma, extent, {1.0f, 0.0f}};
  // The buffer is rewritten between the passes. Updates and dispatches are queued in order on the
  // same context, so the first pass sees the row direction and the second sees the column
  // direction.
  context->UpdateSubresource(blurParameterBuffer.Get(), 0, nullptr, &alongRows, 0, 0);
  // Both passes size their thread grid from target, so temporary must be at least as large as
  // target. temporary is cleared to opaque black before it is written.
  HRESULT hr = Dispatch(context, blurComputeShader.Get(), {temporary.GetRenderTargetView()},
                        {temporary.GetUnorderedAccessView()}, {blurParameterBuffer.Get()},
                        {source.GetShaderResourceView()}, target.width, target.height);
  if (FAILED(hr)) return hr;
  if (!blurParameterBuffer) return E_POINTER;
  const BlurParameterBlock alongColumns{sigma, extent, {0.0f, 1.0f}};
  context->UpdateSubresource(blurParameterBuffer.Get(), 0, nullptr, &alongColumns, 0, 0);
  // The first Dispatch unbound temporary from unordered access, so it can be read here as a shader
  // resource.
  return Dispatch(context, blurComputeShader.Get(), {target.GetRenderTargetView()}, {target.GetUnorderedAccessView()},
                  {blurParameterBuffer.Get()}, {temporary.GetShaderResourceView()}, target.width, target.height);
}

// Builds square levels of side 1, 2, 4 and so on, each below the larger dimension, with the
// smallest first. For a 5×3 image the sides are 1, 2 and 4; for a 1×1 or empty image no level is
// made.
std::vector<RenderTexture> TextureOperations::CreateReductionPyramid(ID3D11Device* device, uint32_t width,
                                                                     uint32_t height, DXGI_FORMAT format) {
  std::vector<RenderTexture> levels;
  const uint32_t larger = width > height ? width : height;
  // 64-bit side: a larger dimension above 2^31 must not overflow the doubling.
  for (uint64_t side = 1; side < larger; side *= 2) {
    RenderTexture level;
    // ThrowIfFailed throws on a failed creation, and any levels already made are released with the
    // vector.
    ThrowIfFailed(level.Create(device, static_cast<uint32_t>(side), static_cast<uint32_t>(side), format));
    levels.push_back(std::move(level));
  }
  return levels;
}

// Runs the shader from the largest level down to level 0. Each pass reads the next larger level,
// so each level is a reduction of the one above it and the 1×1 level 0 holds the final value.
HRESULT TextureOperations::Reduce(ID3D11DeviceContext* context, ID3D11ComputeShader* shader,
                                  const std::vector<RenderTexture>& levels, const IRenderTexture& source) {
  HRESULT hr = S_OK;
  // i-- > 0 visits size-1 down to 0 and stops without wrapping the unsigned index. With no levels,
  // nothing runs and S_OK is returned.
  for (size_t i = levels.size(); i-- > 0;) {
    // Only the largest level reads the source image. For a 5×3 source, the 4×4 level reads the 5×3
    // source, the 2×2 level reads the 4×4, and the 1×1 level reads the 2×2.
    const IRenderTexture& passSource = i + 1 == levels.size() ? source : levels[i + 1];
    const RenderTexture& level = levels[i];
    // No render target views are cleared, so each level holds only what the shader writes to it.
    hr = Dispatch(context, shader, {}, {level.GetUnorderedAccessView()}, {}, {passSource.GetShaderResourceView()},
                  level.width, level.height);
    if (FAILED(hr)) return hr;
  }
  return hr;
}

// The sum ends up in levels[0]; ReadBackScalar can return it when the pyramid was made in
// R32_FLOAT.
HRESULT TextureOperations::Sum(ID3D11DeviceContext* context, const std::vector<RenderTexture>& levels,
                               const IRenderTexture& source) {
  return Reduce(context, sumComputeShader.Get(), levels, source);
}

HRESULT TextureOperations::Min(ID3D11DeviceContext* context, const std::vector<RenderTexture>& levels,
                               const IRenderTexture& source) {
  return Reduce(context, minComputeShader.Get(), levels, source);
}

HRESULT TextureOperations::Max(ID3D11DeviceContext* context, const std::vector<RenderTexture>& levels,
                               const IRenderTexture& source) {
  return Reduce(context, maxComputeShader.Get(), levels, source);
}

std::vector<float> TextureOperations::ReadBackTexture(ID3D11Device* device, ID3D11DeviceContext* context,
                                                      const IRenderTexture& texture) {
  // Returns the texels row by row with no padding: four floats per texel for R32G32B32A32_FLOAT
  // and one for R32_FLOAT.
  return CaptureFloats(device, context, texture.GetTexture());
}

float TextureOperations::ReadBackScalar(ID3D11Device* device, ID3D11DeviceContext* context,
                                        const IRenderTexture& texture) {
  const std::vector<float> data = ReadBackTexture(device, context, texture);
  // A 1×1 R32_FLOAT texture yields exactly one float. A 1×1 four-channel texture, or any larger
  // one, fails this check and throws std::logic_error.
  if (data.size() != 1) throw std::logic_error("data.size() == 1");
  return data[0];
}

}  // namespace Lumivex
