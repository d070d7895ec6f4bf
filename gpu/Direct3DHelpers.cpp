#include "gpu/Direct3DHelpers.h"

namespace Lumivex {

namespace {

// Binds a list to slots 0..n-1 through one of the context's Set* calls; an
// empty list binds nothing.
template <class Element, class Setter>
void BindList(const std::vector<Element*>& list, Setter setter) {
  if (!list.empty()) setter(0, static_cast<UINT>(list.size()), list.data());
}

}  // namespace

HRESULT CreateTexture2DWithViews(ID3D11Device* device, UINT width, UINT height, DXGI_FORMAT format,
                                 const D3D11_SUBRESOURCE_DATA* initialData, ID3D11Texture2D** texture,
                                 ID3D11RenderTargetView** renderTargetView,
                                 ID3D11ShaderResourceView** shaderResourceView,
                                 ID3D11UnorderedAccessView** unorderedAccessView) {
  if (!device || !texture) return E_POINTER;
  if (width == 0 || height == 0) return E_INVALIDARG;

  D3D11_TEXTURE2D_DESC desc{};
  desc.Width = width;
  desc.Height = height;
  desc.MipLevels = 1;
  desc.ArraySize = 1;
  desc.Format = format;
  desc.SampleDesc = {1, 0};
  desc.Usage = D3D11_USAGE_DEFAULT;
  desc.BindFlags = (shaderResourceView ? D3D11_BIND_SHADER_RESOURCE : 0u) |
                   (renderTargetView ? D3D11_BIND_RENDER_TARGET : 0u) |
                   (unorderedAccessView ? D3D11_BIND_UNORDERED_ACCESS : 0u);
  desc.CPUAccessFlags = 0;
  desc.MiscFlags = 0;

  HRESULT hr = device->CreateTexture2D(&desc, initialData, texture);
  if (FAILED(hr)) return hr;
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
  return hr;
}

HRESULT CreateDepthStencil(ID3D11Device* device, UINT width, UINT height, DXGI_FORMAT format,
                           ID3D11Texture2D** depthTexture, ID3D11DepthStencilView** depthStencilView) {
  if (!device || !depthTexture || !depthStencilView) return E_POINTER;
  if (width == 0 || height == 0) return E_INVALIDARG;

  D3D11_TEXTURE2D_DESC desc{};
  desc.Width = width;
  desc.Height = height;
  desc.MipLevels = 1;
  desc.ArraySize = 1;
  desc.Format = format;
  desc.SampleDesc = {1, 0};
  desc.Usage = D3D11_USAGE_DEFAULT;
  desc.BindFlags = D3D11_BIND_DEPTH_STENCIL;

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
  context->VSSetShader(vertexShader, nullptr, 0);
  context->GSSetShader(geometryShader, nullptr, 0);
  context->PSSetShader(pixelShader, nullptr, 0);
  return S_OK;
}

HRESULT SetConstantBuffers(ID3D11DeviceContext* context, const std::vector<ID3D11Buffer*>& vertexBuffers,
                           const std::vector<ID3D11Buffer*>& geometryBuffers,
                           const std::vector<ID3D11Buffer*>& pixelBuffers) {
  if (!context) return E_POINTER;
  BindList(vertexBuffers, [&](UINT s, UINT n, ID3D11Buffer* const* p) { context->VSSetConstantBuffers(s, n, p); });
  BindList(geometryBuffers, [&](UINT s, UINT n, ID3D11Buffer* const* p) { context->GSSetConstantBuffers(s, n, p); });
  BindList(pixelBuffers, [&](UINT s, UINT n, ID3D11Buffer* const* p) { context->PSSetConstantBuffers(s, n, p); });
  return S_OK;
}

HRESULT SetSamplers(ID3D11DeviceContext* context, const std::vector<ID3D11SamplerState*>& vertexSamplers,
                    const std::vector<ID3D11SamplerState*>& geometrySamplers,
                    const std::vector<ID3D11SamplerState*>& pixelSamplers) {
  if (!context) return E_POINTER;
  using Samplers = ID3D11SamplerState* const*;
  BindList(vertexSamplers, [&](UINT s, UINT n, Samplers p) { context->VSSetSamplers(s, n, p); });
  BindList(geometrySamplers, [&](UINT s, UINT n, Samplers p) { context->GSSetSamplers(s, n, p); });
  BindList(pixelSamplers, [&](UINT s, UINT n, Samplers p) { context->PSSetSamplers(s, n, p); });
  return S_OK;
}

HRESULT SetShaderResources(ID3D11DeviceContext* context, const std::vector<ID3D11ShaderResourceView*>& vertexViews,
                           const std::vector<ID3D11ShaderResourceView*>& geometryViews,
                           const std::vector<ID3D11ShaderResourceView*>& pixelViews) {
  if (!context) return E_POINTER;
  using Views = ID3D11ShaderResourceView* const*;
  BindList(vertexViews, [&](UINT s, UINT n, Views p) { context->VSSetShaderResources(s, n, p); });
  BindList(geometryViews, [&](UINT s, UINT n, Views p) { context->GSSetShaderResources(s, n, p); });
  BindList(pixelViews, [&](UINT s, UINT n, Views p) { context->PSSetShaderResources(s, n, p); });
  return S_OK;
}

HRESULT SetComputeStage(ID3D11DeviceContext* context, ID3D11ComputeShader* shader,
                        const std::vector<ID3D11Buffer*>& constantBuffers,
                        const std::vector<ID3D11UnorderedAccessView*>& unorderedAccessViews,
                        const std::vector<ID3D11ShaderResourceView*>& shaderResourceViews) {
  if (!context) return E_POINTER;
  context->CSSetShader(shader, nullptr, 0);
  BindList(constantBuffers, [&](UINT s, UINT n, ID3D11Buffer* const* p) { context->CSSetConstantBuffers(s, n, p); });
  BindList(unorderedAccessViews, [&](UINT s, UINT n, ID3D11UnorderedAccessView* const* p) {
    context->CSSetUnorderedAccessViews(s, n, p, nullptr);
  });
  BindList(shaderResourceViews,
           [&](UINT s, UINT n, ID3D11ShaderResourceView* const* p) { context->CSSetShaderResources(s, n, p); });
  return S_OK;
}

}  // namespace Lumivex
