// Low-level Direct3D helpers: texture and depth-buffer creation and binding of
// shaders, buffers, samplers and views. They return an HRESULT and never throw;
// callers turn failures into exceptions.
#pragma once

#include <vector>

#include "platform/d3d11/D3D11.h"

namespace Lumivex {

// Creates a 2D texture (one mip, one sample, default usage) and the views asked
// for; a null view out-parameter means that view is not wanted and its bind
// flag is left out. E_POINTER for a null device, E_INVALIDARG for a zero size.
// Whatever was created before a failure stays in the out-parameters.
HRESULT CreateTexture2DWithViews(ID3D11Device* device, UINT width, UINT height, DXGI_FORMAT format,
                                 const D3D11_SUBRESOURCE_DATA* initialData, ID3D11Texture2D** texture,
                                 ID3D11RenderTargetView** renderTargetView,
                                 ID3D11ShaderResourceView** shaderResourceView,
                                 ID3D11UnorderedAccessView** unorderedAccessView);

// Creates a depth texture and its depth-stencil view.
HRESULT CreateDepthStencil(ID3D11Device* device, UINT width, UINT height, DXGI_FORMAT format,
                           ID3D11Texture2D** depthTexture, ID3D11DepthStencilView** depthStencilView);

// Binding helpers: element i of a list goes to slot i; an empty list binds
// nothing on that stage; a null shader unbinds its stage. Stages are bound in
// the order vertex, geometry, pixel. A null context binds nothing: E_POINTER.
HRESULT SetShaders(ID3D11DeviceContext* context, ID3D11VertexShader* vertexShader, ID3D11GeometryShader* geometryShader,
                   ID3D11PixelShader* pixelShader);

HRESULT SetConstantBuffers(ID3D11DeviceContext* context, const std::vector<ID3D11Buffer*>& vertexBuffers,
                           const std::vector<ID3D11Buffer*>& geometryBuffers,
                           const std::vector<ID3D11Buffer*>& pixelBuffers);

HRESULT SetSamplers(ID3D11DeviceContext* context, const std::vector<ID3D11SamplerState*>& vertexSamplers,
                    const std::vector<ID3D11SamplerState*>& geometrySamplers,
                    const std::vector<ID3D11SamplerState*>& pixelSamplers);

HRESULT SetShaderResources(ID3D11DeviceContext* context, const std::vector<ID3D11ShaderResourceView*>& vertexViews,
                           const std::vector<ID3D11ShaderResourceView*>& geometryViews,
                           const std::vector<ID3D11ShaderResourceView*>& pixelViews);

// Binds, in this order, the compute shader, its constant buffers, its
// unordered-access views (no initial counts) and its shader-resource views.
HRESULT SetComputeStage(ID3D11DeviceContext* context, ID3D11ComputeShader* shader,
                        const std::vector<ID3D11Buffer*>& constantBuffers,
                        const std::vector<ID3D11UnorderedAccessView*>& unorderedAccessViews,
                        const std::vector<ID3D11ShaderResourceView*>& shaderResourceViews);

}  // namespace Lumivex
