/*
 * Wraps Direct3D 11 texture creation and pipeline binding in helpers that return an HRESULT after
 * checking their pointers. Texture creation derives its bind flags from which view out-pointers
 * the caller passes, then creates each requested view over the whole texture. The binders fill
 * slots from 0 for the vertex, geometry and pixel stages or for the compute stage. An empty list
 * leaves that stage's slots as they were. Because the context setters return nothing, the binders
 * report only a null context.
 */
#include "gpu/Direct3DHelpers.h"

namespace Lumivex {

namespace {

// Matches the context setters that take a start slot, a count and an array of pointers.
template <class Element>
using StageSetter = void (ID3D11DeviceContext::*)(UINT, UINT, Element* const*);

// Binds a list to slots 0..n-1 of one stage; an empty list binds nothing.
template <class Element>
void BindList(ID3D11DeviceContext* context, StageSetter<Element> setter, const std::vector<Element*>& list) {
  // An empty list is skipped, so slots bound earlier stay bound. A shorter list than before leaves
  // the higher slots as they were.
  if (!list.empty()) (context->*setter)(0, static_cast<UINT>(list.size()), list.data());
}

// Binds the vertex, geometry and pixel lists in that order.
template <class Element>
HRESULT BindGraphicsStages(ID3D11DeviceContext* context, StageSetter<Element> vertexSetter,
                           StageSetter<Element> geometrySetter, StageSetter<Element> pixelSetter,
                           const std::vector<Element*>& vertexList, const std::vector<Element*>& geometryList,
                           const std::vector<Element*>& pixelList) {
  // Only a null context is reported; every other call returns S_OK.
  if (!context) return E_POINTER;
  BindList(context, vertexSetter, vertexList);
  BindList(context, geometrySetter, geometryList);
  BindList(context, pixelSetter, pixelList);
  return S_OK;
}

// One mip, one sample, default usage, no CPU access.
D3D11_TEXTURE2D_DESC TextureDescription(UINT width, UINT height, DXGI_FORMAT format, UINT bindFlags) {
  // Everything apart from size, format and bind flags is fixed. The callers reject zero sizes
  // before calling this.
  D3D11_TEXTURE2D_DESC desc{};
  desc.Width = width;
  desc.Height = height;
  desc.MipLevels = 1;
  desc.ArraySize = 1;
  desc.Format = format;
  desc.SampleDesc = {1, 0};
  desc.Usage = D3D11_USAGE_DEFAULT;
  desc.BindFlags = bindFlags;
  desc.CPUAccessFlags = 0;
  desc.MiscFlags = 0;
  return desc;
}

}  // namespace

HRESULT CreateTexture2DWithViews(ID3D11Device* device, UINT width, UINT height, DXGI_FORMAT format,
                                 const D3D11_SUBRESOURCE_DATA* initialData, ID3D11Texture2D** texture,
                                 ID3D11RenderTargetView** renderTargetView,
                                 ID3D11ShaderResourceView** shaderResourceView,
                                 ID3D11UnorderedAccessView** unorderedAccessView) {
  // texture is required, and each view out-pointer is optional. Zero sizes are refused before the
  // device is asked.
  if (!device || !texture) return E_POINTER;
  if (width == 0 || height == 0) return E_INVALIDARG;

  // Each requested view adds its bind flag. Example: passing only shader-resource and
  // unordered-access pointers gives SHADER_RESOURCE | UNORDERED_ACCESS and no render-target
  // binding.
  const UINT bindFlags = (shaderResourceView ? D3D11_BIND_SHADER_RESOURCE : 0u) |
                         (renderTargetView ? D3D11_BIND_RENDER_TARGET : 0u) |
                         (unorderedAccessView ? D3D11_BIND_UNORDERED_ACCESS : 0u);
  const D3D11_TEXTURE2D_DESC desc = TextureDescription(width, height, format, bindFlags);
  HRESULT hr = device->CreateTexture2D(&desc, initialData, texture);
  // On any failure, the texture and the views created so far stay in the caller's out-pointers for
  // the caller to release.
  if (FAILED(hr)) return hr;
  // Views are made in the order render target, shader resource, unordered access. Each uses a null
  // description, which covers the whole texture in its own format.
  if (renderTargetView) {
    hr = device->CreateRenderTargetView(*texture, nullptr, renderTargetView);
    if (FAILED(hr)) return hr;
  }
  if (shaderResourceView) {
    hr = device->CreateShaderResourceView(*texture, nullptr, shaderResourceView);
    if (FAILED(hr)) return hr;
  }
  if (unorderedAccessView) {
    hr = device->CreateUnorderedAccessView(*texture, nullptr, unorderedAccessView);
  }
  // Returns the result of the last call made, S_OK unless that call failed.
  return hr;
}

HRESULT CreateDepthStencil(ID3D11Device* device, UINT width, UINT height, DXGI_FORMAT format,
                           ID3D11Texture2D** depthTexture, ID3D11DepthStencilView** depthStencilView) {
  // Both out-pointers are required. If the view fails, the texture still stays in *depthTexture.
  if (!device || !depthTexture || !depthStencilView) return E_POINTER;
  if (width == 0 || height == 0) return E_INVALIDARG;

  const D3D11_TEXTURE2D_DESC desc = TextureDescription(width, height, format, D3D11_BIND_DEPTH_STENCIL);
  HRESULT hr = device->CreateTexture2D(&desc, nullptr, depthTexture);
  if (FAILED(hr)) return hr;

  D3D11_DEPTH_STENCIL_VIEW_DESC viewDesc{};
  viewDesc.Format = DXGI_FORMAT_UNKNOWN;  // the texture's own format
  viewDesc.ViewDimension = D3D11_DSV_DIMENSION_TEXTURE2D;
  viewDesc.Flags = 0;
  viewDesc.Texture2D.MipSlice = 0;
  return device->CreateDepthStencilView(*depthTexture, &viewDesc, depthStencilView);
}

HRESULT SetShaders(ID3D11DeviceContext* context, ID3D11VertexShader* vertexShader, ID3D11GeometryShader* geometryShader,
                   ID3D11PixelShader* pixelShader) {
  if (!context) return E_POINTER;
  // A null shader unbinds that stage, and no class instances are set.
  context->VSSetShader(vertexShader, nullptr, 0);
  context->GSSetShader(geometryShader, nullptr, 0);
  context->PSSetShader(pixelShader, nullptr, 0);
  return S_OK;
}

HRESULT SetConstantBuffers(ID3D11DeviceContext* context, const std::vector<ID3D11Buffer*>& vertexBuffers,
                           const std::vector<ID3D11Buffer*>& geometryBuffers,
                           const std::vector<ID3D11Buffer*>& pixelBuffers) {
  // Constant buffers, samplers and shader resources all go through BindGraphicsStages with their
  // own three setters.
  return BindGraphicsStages(context, &ID3D11DeviceContext::VSSetConstantBuffers,
                            &ID3D11DeviceContext::GSSetConstantBuffers, &ID3D11DeviceContext::PSSetConstantBuffers,
                            vertexBuffers, geometryBuffers, pixelBuffers);
}

HRESULT SetSamplers(ID3D11DeviceContext* context, const std::vector<ID3D11SamplerState*>& vertexSamplers,
                    const std::vector<ID3D11SamplerState*>& geometrySamplers,
                    const std::vector<ID3D11SamplerState*>& pixelSamplers) {
  return BindGraphicsStages(context, &ID3D11DeviceContext::VSSetSamplers, &ID3D11DeviceContext::GSSetSamplers,
                            &ID3D11DeviceContext::PSSetSamplers, vertexSamplers, geometrySamplers, pixelSamplers);
}

HRESULT SetShaderResources(ID3D11DeviceContext* context, const std::vector<ID3D11ShaderResourceView*>& vertexViews,
                           const std::vector<ID3D11ShaderResourceView*>& geometryViews,
                           const std::vector<ID3D11ShaderResourceView*>& pixelViews) {
  return BindGraphicsStages(context, &ID3D11DeviceContext::VSSetShaderResources,
                            &ID3D11DeviceContext::GSSetShaderResources, &ID3D11DeviceContext::PSSetShaderResources,
                            vertexViews, geometryViews, pixelViews);
}

HRESULT SetComputeStage(ID3D11DeviceContext* context, ID3D11ComputeShader* shader,
                        const std::vector<ID3D11Buffer*>& constantBuffers,
                        const std::vector<ID3D11UnorderedAccessView*>& unorderedAccessViews,
                        const std::vector<ID3D11ShaderResourceView*>& shaderResourceViews) {
  if (!context) return E_POINTER;
  // Binds in order: shader, constant buffers, unordered-access views, shader resources. Each list
  // starts at slot 0, and empty lists bind nothing.
  context->CSSetShader(shader, nullptr, 0);
  BindList(context, &ID3D11DeviceContext::CSSetConstantBuffers, constantBuffers);
  if (!unorderedAccessViews.empty()) {
    context->CSSetUnorderedAccessViews(0, static_cast<UINT>(unorderedAccessViews.size()), unorderedAccessViews.data(),
                                       nullptr);
  }
  BindList(context, &ID3D11DeviceContext::CSSetShaderResources, shaderResourceViews);
  return S_OK;
}

}  // namespace Lumivex
