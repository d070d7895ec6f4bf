// Creation of the texture operations' resources and the drawing operations.
#include "gpu/TextureOperations.h"

#include <cfloat>
#include <cstring>
#include <functional>
#include <glm/ext/matrix_clip_space.hpp>
#include <glm/ext/matrix_transform.hpp>
#include <glm/matrix.hpp>

#include "gpu/Direct3DHelpers.h"
#include "gpu/ShaderLoading.h"
#include "platform/concurrency/ParallelForEach.h"

namespace Lumivex {

namespace {

// Every draw target is cleared to this colour before the quad is drawn.
constexpr FLOAT kOpaqueBlack[4] = {0.0f, 0.0f, 0.0f, 1.0f};
// Bytes per vertex: the two floats of the single R32G32_FLOAT input element.
constexpr UINT kQuadStride = 8;

void RequireDevice(ID3D11Device* device) {
  // Creation functions throw on a null device, while the drawing functions return E_POINTER
  // instead.
  if (!device) throw HResultError(E_POINTER);
}

// GLM builds column-vector matrices; their rows are what the block stores.
std::array<float, 16> StoredRows(const glm::mat4& columnVectorMatrix) {
  // glm stores each column contiguously, so copying the transpose's memory writes the original
  // matrix's rows one after another: row 0 lands in elements 0 to 3.
  std::array<float, 16> rows;
  const glm::mat4 transposed = glm::transpose(columnVectorMatrix);
  std::memcpy(rows.data(), &transposed[0][0], sizeof(rows));
  return rows;
}

void CreateConstantBuffer(ID3D11Device* device, UINT byteWidth, const void* initialData,
                          Microsoft::WRL::ComPtr<ID3D11Buffer>& buffer) {
  RequireDevice(device);
  // Default usage with no CPU access means the contents change afterwards only through
  // UpdateSubresource, as the draw operations do.
  D3D11_BUFFER_DESC desc{byteWidth, D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER, 0, 0, 0};
  D3D11_SUBRESOURCE_DATA data{initialData, byteWidth, byteWidth};
  buffer.Reset();
  // In this file only the view-projection buffer gets initial data. The blur, gamma, glare and
  // compute blocks are created without it.
  ThrowIfFailed(device->CreateBuffer(&desc, initialData ? &data : nullptr, &buffer));
}

}  // namespace

ViewProjectionBlock MakeViewProjectionBlock() {
  // The eye sits at (0.5, 0.5, -1) and looks along +z at the centre of the unit square in the z =
  // 0 plane.
  const glm::mat4 view = glm::lookAtLH(glm::vec3(0.5f, 0.5f, -1.0f), glm::vec3(0.5f, 0.5f, 0.0f), glm::vec3(0, 1, 0));
  // Width 1, height 1, near 1, far 2, depth mapped to 0..1.
  const glm::mat4 projection = glm::orthoLH_ZO(-0.5f, 0.5f, -0.5f, 0.5f, 1.0f, 2.0f);
  // With the 1 x 1 box centred on the view axis, world (0, 0, 0) maps to clip (-1, -1, 0) and (1,
  // 1, 0) to (1, 1, 0). Depth 0 falls exactly on the near plane.
  return ViewProjectionBlock{StoredRows(view), StoredRows(projection)};
}

// Only these one-channel formats pick the scalar shaders; every other format takes the colour
// shaders.
bool IsScalarFormat(DXGI_FORMAT format) {
  switch (format) {
    case DXGI_FORMAT_R32_TYPELESS:
    case DXGI_FORMAT_R32_FLOAT:
    case DXGI_FORMAT_R32_UINT:
    case DXGI_FORMAT_R16_FLOAT:
    case DXGI_FORMAT_R16_UNORM:
    case DXGI_FORMAT_R16_UINT:
    case DXGI_FORMAT_R16_SNORM:
    case DXGI_FORMAT_R16_SINT:
    case DXGI_FORMAT_R8_TYPELESS:
    case DXGI_FORMAT_R8_UNORM:
    case DXGI_FORMAT_R8_UINT:
    case DXGI_FORMAT_R8_SNORM:
    case DXGI_FORMAT_R8_SINT:
      return true;
    default:
      return false;
  }
}

// ---- creation ----

void TextureOperations::Initialize(ID3D11Device* device) {
  // A null device fails here before any member is released. The steps run in this order, and a
  // throw stops the remaining steps, leaving their members as they were.
  RequireDevice(device);
  LoadDrawingResources(device);
  CreateRasterizerState(device);
  CreateBlurParameterBuffer(device);
  LoadGammaCorrectionShaders(device);
  LoadGlareLensShader(device);
  LoadComputeShaders(device);
}

void TextureOperations::LoadDrawingResources(ID3D11Device* device) {
  // Each job writes only its own members, so the jobs may run at the same time. The vertex shader
  // job also creates the input layout from the same byte code.
  const std::vector<std::function<void()>> jobs = {
      [this, device] { LoadTextureRenderVertexShader(device); },
      [this, device] { LoadTextureRenderPixelShader(device); },
      [this, device] { LoadScalarTextureRenderPixelShader(device); },
      [this, device] { CreateViewProjectionBuffer(device); },
      [this, device] { CreateSamplerState(device); },
      [this, device] { CreateQuadVertexBuffer(device); },
  };
  concurrency::parallel_for_each(jobs.begin(), jobs.end(), [](const std::function<void()>& job) { job(); });
}

void TextureOperations::CreateRasterizerState(ID3D11Device* device) {
  RequireDevice(device);
  D3D11_RASTERIZER_DESC desc{};
  desc.FillMode = D3D11_FILL_SOLID;
  // With culling off, the quad draws whichever way its strip winds, so FrontCounterClockwise only
  // decides which side counts as front.
  desc.CullMode = D3D11_CULL_NONE;
  desc.FrontCounterClockwise = TRUE;
  desc.DepthBias = 0;
  desc.DepthBiasClamp = 0.0f;
  desc.SlopeScaledDepthBias = 0.0f;
  desc.DepthClipEnable = TRUE;
  desc.ScissorEnable = FALSE;
  desc.MultisampleEnable = FALSE;
  desc.AntialiasedLineEnable = FALSE;
  rasterizerState.Reset();
  ThrowIfFailed(device->CreateRasterizerState(&desc, &rasterizerState));
}

void TextureOperations::CreateBlurParameterBuffer(ID3D11Device* device) {
  CreateConstantBuffer(device, sizeof(BlurParameterBlock), nullptr, blurParameterBuffer);
}

void TextureOperations::LoadGammaCorrectionShaders(ID3D11Device* device) {
  // The colour and scalar gamma shaders share this one parameter buffer.
  CreateConstantBuffer(device, sizeof(GammaParameterBlock), nullptr, gammaParameterBuffer);
  LoadPixelShader(device, gammaCorrectionPixelShader, L"GammaCorrectionPixelShader.cso");
  LoadPixelShader(device, scalarGammaCorrectionPixelShader, L"ScalarGammaCorrectionPixelShader.cso");
}

void TextureOperations::LoadGlareLensShader(ID3D11Device* device) {
  CreateConstantBuffer(device, sizeof(GlareLensParameterBlock), nullptr, glareLensParameterBuffer);
  LoadPixelShader(device, glareLensPixelShader, L"GlareLensPixelShader.cso");
}

void TextureOperations::LoadComputeShaders(ID3D11Device* device) {
  CreateConstantBuffer(device, sizeof(ComputeParameterBlock), nullptr, computeParameterBuffer);
  // Each entry binds a member by reference, so the parallel loader writes the members directly.
  // The list itself lives only for this call.
  const ComputeShaderList shaders = {
      {luminanceComputeShader, L"LuminanceComputeShader.cso"},
      {complexMultiplicationComputeShader, L"ComplexMultiplicationComputeShader.cso"},
      {sumComputeShader, L"SumComputeShader.cso"},
      {minComputeShader, L"MinComputeShader.cso"},
      {maxComputeShader, L"MaxComputeShader.cso"},
      {copyComputeShader, L"CopyComputeShader.cso"},
      {scalarDivisionComputeShader, L"ScalarDivisionComputeShader.cso"},
      {constantDivisionComputeShader, L"ConstantDivisionComputeShader.cso"},
      {constantAdditionComputeShader, L"ConstantAdditionComputeShader.cso"},
      {subtractionComputeShader, L"SubtractionComputeShader.cso"},
      {multiplicationComputeShader, L"MultiplicationComputeShader.cso"},
      {constantMultiplicationComputeShader, L"ConstantMultiplicationComputeShader.cso"},
      {scalarMultiplicationComputeShader, L"ScalarMultiplicationComputeShader.cso"},
      {multiplicationEqualComputeShader, L"MultiplicationEqualComputeShader.cso"},
      {constantMultiplicationEqualComputeShader, L"ConstantMultiplicationEqualComputeShader.cso"},
      {linearCombinationComputeShader, L"LinearCombinationComputeShader.cso"},
      {linearCombinationEqualComputeShader, L"LinearCombinationEqualComputeShader.cso"},
      {lowerBoundComputeShader, L"LowerBoundComputeShader.cso"},
      {clampComputeShader, L"ClampComputeShader.cso"},
      {logComputeShader, L"LogComputeShader.cso"},
      {log10ComputeShader, L"Log10ComputeShader.cso"},
      {exp10ComputeShader, L"Exp10ComputeShader.cso"},
      {blurComputeShader, L"BlurComputeShader.cso"},
      {laplaceComputeShader, L"LaplaceComputeShader.cso"},
      {absoluteComputeShader, L"AbsoluteComputeShader.cso"},
      {shiftComputeShader, L"ShiftComputeShader.cso"},
      {colorMapComputeShader, L"ColorMapComputeShader.cso"},
  };
  LoadComputeShadersInParallel(device, shaders);
}

void TextureOperations::LoadTextureRenderVertexShader(ID3D11Device* device) {
  RequireDevice(device);
  // The byte code is read once and used twice: to create the shader and to check the input layout
  // against the shader's input signature.
  const std::vector<uint8_t> bytes = ReadFileBytes(L"TextureRenderVertexShader.cso");
  textureRenderVertexShader.Reset();
  ThrowIfFailed(device->CreateVertexShader(bytes.data(), bytes.size(), nullptr, &textureRenderVertexShader));
  // There is one per-vertex element: semantic TEXCOORD, index 0, two floats at offset 0 of slot 0.
  // The 8-byte stride therefore covers a whole vertex.
  const D3D11_INPUT_ELEMENT_DESC element{"TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0};
  inputLayout.Reset();
  ThrowIfFailed(device->CreateInputLayout(&element, 1, bytes.data(), bytes.size(), &inputLayout));
}

void TextureOperations::LoadTextureRenderPixelShader(ID3D11Device* device) {
  LoadPixelShader(device, textureRenderPixelShader, L"TextureRenderPixelShader.cso");
}

void TextureOperations::LoadScalarTextureRenderPixelShader(ID3D11Device* device) {
  LoadPixelShader(device, scalarTextureRenderPixelShader, L"ScalarTextureRenderPixelShader.cso");
}

void TextureOperations::CreateViewProjectionBuffer(ID3D11Device* device) {
  const ViewProjectionBlock block = MakeViewProjectionBlock();
  CreateConstantBuffer(device, sizeof(block), &block, viewProjectionBuffer);
}

void TextureOperations::CreateSamplerState(ID3D11Device* device) {
  RequireDevice(device);
  D3D11_SAMPLER_DESC desc{};
  // Filtering is linear between texels and mip levels. Mirror addressing in u and v reflects
  // coordinates outside 0 to 1, so u = 1.1 samples as 0.9.
  desc.Filter = D3D11_FILTER_MIN_MAG_MIP_LINEAR;
  desc.AddressU = D3D11_TEXTURE_ADDRESS_MIRROR;
  desc.AddressV = D3D11_TEXTURE_ADDRESS_MIRROR;
  desc.AddressW = D3D11_TEXTURE_ADDRESS_CLAMP;
  desc.MipLODBias = 0.0f;
  desc.MaxAnisotropy = 1;
  desc.ComparisonFunc = D3D11_COMPARISON_NEVER;
  for (FLOAT& c : desc.BorderColor) c = 1.0f;
  // The unbounded LOD range lets the sampler use every mip level the view exposes.
  desc.MinLOD = -FLT_MAX;
  desc.MaxLOD = FLT_MAX;
  samplerState.Reset();
  ThrowIfFailed(device->CreateSamplerState(&desc, &samplerState));
}

void TextureOperations::CreateQuadVertexBuffer(ID3D11Device* device) {
  RequireDevice(device);
  // These are the four corners of the unit square as (u, v) pairs in strip order (0,0), (1,0),
  // (0,1), (1,1). The four-vertex triangle strip therefore draws two triangles that cover it.
  static constexpr float kVertices[8] = {0, 0, 1, 0, 0, 1, 1, 1};
  D3D11_BUFFER_DESC desc{sizeof(kVertices), D3D11_USAGE_DEFAULT, D3D11_BIND_VERTEX_BUFFER, 0, 0, 0};
  D3D11_SUBRESOURCE_DATA data{kVertices, sizeof(kVertices), sizeof(kVertices)};
  vertexBuffer.Reset();
  ThrowIfFailed(device->CreateBuffer(&desc, &data, &vertexBuffer));
}

// ---- drawing ----

HRESULT TextureOperations::DrawQuad(ID3D11DeviceContext* context, ID3D11RenderTargetView* renderTargetView,
                                    ID3D11DepthStencilView* depthStencilView, const D3D11_VIEWPORT& viewport,
                                    ID3D11PixelShader* pixelShader, Buffers pixelConstantBuffers,
                                    ShaderResources pixelShaderResources) {
  // A null context fails early, but null render-target or depth views are skipped below rather
  // than rejected.
  if (!context) return E_POINTER;
  context->RSSetState(rasterizerState.Get());
  context->RSSetViewports(1, &viewport);
  // Each draw starts from opaque black, depth 1 and stencil 0, so none of the target's previous
  // contents survive.
  if (renderTargetView) context->ClearRenderTargetView(renderTargetView, kOpaqueBlack);
  if (depthStencilView)
    context->ClearDepthStencilView(depthStencilView, D3D11_CLEAR_DEPTH | D3D11_CLEAR_STENCIL, 1.0f, 0);

  ID3D11Buffer* const quad = vertexBuffer.Get();
  const UINT stride = kQuadStride;
  const UINT offset = 0;
  context->IASetVertexBuffers(0, 1, &quad, &stride, &offset);
  context->IASetInputLayout(inputLayout.Get());
  context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);

  // Each helper takes its per-stage arguments in the same order, the vertex stage first and the
  // pixel stage last, as the shaders passed here show.
  HRESULT hr = SetShaders(context, textureRenderVertexShader.Get(), nullptr, pixelShader);
  if (FAILED(hr)) return hr;
  hr = SetConstantBuffers(context, {viewProjectionBuffer.Get()}, {}, pixelConstantBuffers);
  if (FAILED(hr)) return hr;
  hr = SetSamplers(context, {}, {}, {samplerState.Get()});
  if (FAILED(hr)) return hr;
  hr = SetShaderResources(context, {}, {}, pixelShaderResources);
  if (FAILED(hr)) return hr;

  // renderTargetView may be null; the local's address serves as a one-element array.
  context->OMSetRenderTargets(1, &renderTargetView, depthStencilView);
  context->Draw(4, 0);
  // The target is unbound right after the draw so that the same texture can be bound as a shader
  // resource by the next operation.
  context->OMSetRenderTargets(0, nullptr, nullptr);

  // The null vectors have the lengths that were bound, so only the slots this draw used are
  // cleared. For example, two pixel resources bound means two nulls.
  SetShaderResources(context, {}, {}, ShaderResources(pixelShaderResources.size(), nullptr));
  SetSamplers(context, {}, {}, {nullptr});
  SetConstantBuffers(context, {nullptr}, {}, Buffers(pixelConstantBuffers.size(), nullptr));
  SetShaders(context, nullptr, nullptr, nullptr);
  context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_UNDEFINED);
  context->IASetInputLayout(nullptr);
  ID3D11Buffer* const noBuffer = nullptr;
  const UINT zero = 0;
  context->IASetVertexBuffers(0, 1, &noBuffer, &zero, &zero);
  context->RSSetViewports(0, nullptr);
  return S_OK;
}

HRESULT TextureOperations::DrawWithPixelShader(ID3D11DeviceContext* context, const IRenderTexture& target,
                                               const IRenderTexture& source, ID3D11PixelShader* pixelShader,
                                               Buffers pixelConstantBuffers, ShaderResources extraShaderResources) {
  // The source goes into slot 0 and the extras shift up, so with one extra view the source is slot
  // 0 and the extra is slot 1. The source and target are asked through virtual getters, so a kind
  // lacking one of these views throws HResultError(E_FAIL) here.
  extraShaderResources.insert(extraShaderResources.begin(), source.GetShaderResourceView());
  const D3D11_VIEWPORT viewport = target.GetViewport();
  ID3D11DepthStencilView* depthStencilView = target.GetDepthStencilView();
  ID3D11RenderTargetView* renderTargetView = target.GetRenderTargetView();
  return DrawQuad(context, renderTargetView, depthStencilView, viewport, pixelShader, std::move(pixelConstantBuffers),
                  std::move(extraShaderResources));
}

HRESULT TextureOperations::DrawTexture(ID3D11DeviceContext* context, const IRenderTexture& target,
                                       const IRenderTexture& source) {
  // The choice follows the stored format. ViewRenderTexture and TargetViewRenderTexture keep
  // DXGI_FORMAT_UNKNOWN and so always take the colour shader.
  ID3D11PixelShader* shader =
      IsScalarFormat(source.format) ? scalarTextureRenderPixelShader.Get() : textureRenderPixelShader.Get();
  return DrawWithPixelShader(context, target, source, shader, {}, {});
}

HRESULT TextureOperations::DrawGammaCorrected(ID3D11DeviceContext* context, const IRenderTexture& target,
                                              const IRenderTexture& source, float gamma, bool invert, float gain) {
  ID3D11PixelShader* shader =
      IsScalarFormat(source.format) ? scalarGammaCorrectionPixelShader.Get() : gammaCorrectionPixelShader.Get();
  // The exponent is computed before the null checks. With invert and gamma 2.2 the shader receives
  // about 0.4545; gamma 0 with invert gives infinity.
  const GammaParameterBlock block{invert ? 1.0f / gamma : gamma, gain, {0.0f, 0.0f}};
  if (!context || !gammaParameterBuffer) return E_POINTER;
  // The block is copied into the shared buffer on the context just before the draw that reads it.
  // A null box means the whole 16 bytes.
  context->UpdateSubresource(gammaParameterBuffer.Get(), 0, nullptr, &block, 0, 0);
  return DrawWithPixelShader(context, target, source, shader, {gammaParameterBuffer.Get()}, {});
}

HRESULT TextureOperations::DrawGlareLens(ID3D11DeviceContext* context, const IRenderTexture& target,
                                         const IRenderTexture& firstSource, const IRenderTexture& secondSource,
                                         float radius, float x, float y) {
  // Radius fills two words. The target size comes from its width and height fields, so a 1280 x
  // 720 target gives 1280.0 and 720.0.
  const GlareLensParameterBlock block{
      x, y, radius, radius, static_cast<float>(target.width), static_cast<float>(target.height), {1.0f, 1.0f}};
  if (!context || !glareLensParameterBuffer) return E_POINTER;
  context->UpdateSubresource(glareLensParameterBuffer.Get(), 0, nullptr, &block, 0, 0);
  // firstSource is bound to pixel slot 0 and secondSource to slot 1.
  return DrawToTarget(context, target, {&firstSource, &secondSource}, glareLensPixelShader.Get(),
                      {glareLensParameterBuffer.Get()});
}

HRESULT TextureOperations::DrawToTarget(ID3D11DeviceContext* context, const IRenderTexture& target,
                                        const std::vector<const IRenderTexture*>& sources,
                                        ID3D11PixelShader* pixelShader, Buffers pixelConstantBuffers) {
  // Unlike DrawWithPixelShader, this checks the context before asking the target and sources for
  // views.
  if (!context) return E_POINTER;
  ID3D11RenderTargetView* renderTargetView = target.GetRenderTargetView();
  ID3D11DepthStencilView* depthStencilView = target.GetDepthStencilView();
  const D3D11_VIEWPORT viewport = target.GetViewport();
  ShaderResources views;
  views.reserve(sources.size());
  // Each view keeps its source's position in the list. Every entry is dereferenced, so none may be
  // null.
  for (const IRenderTexture* source : sources) views.push_back(source->GetShaderResourceView());
  return DrawQuad(context, renderTargetView, depthStencilView, viewport, pixelShader, std::move(pixelConstantBuffers),
                  std::move(views));
}

}  // namespace Lumivex
