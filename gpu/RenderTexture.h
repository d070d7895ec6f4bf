// GPU images as small values. Each kind answers the views it has; asking for
// one it lacks raises HResultError(E_FAIL). Copies share the GPU objects.
// Objects are held by their concrete type, never destroyed through the base.
#pragma once

#include <cstdint>

#include "gpu/Direct3DHelpers.h"
#include "platform/d3d11/D3D11.h"

namespace Lumivex {

class IRenderTexture {
 public:
  uint32_t GetWidth() const { return width; }
  uint32_t GetHeight() const { return height; }

  // Plain, non-owning pointers: the caller neither adds nor releases a reference.
  virtual ID3D11Texture2D* GetTexture() const;
  virtual ID3D11Texture2D* GetDepthTexture() const;
  virtual ID3D11ShaderResourceView* GetShaderResourceView() const;
  virtual ID3D11RenderTargetView* GetRenderTargetView() const;
  virtual ID3D11UnorderedAccessView* GetUnorderedAccessView() const;
  virtual ID3D11DepthStencilView* GetDepthStencilView() const;
  // {0, 0, width, height, 0, 1}.
  virtual D3D11_VIEWPORT GetViewport() const;

  uint32_t width = 0;
  uint32_t height = 0;
  DXGI_FORMAT format = DXGI_FORMAT_UNKNOWN;
  DXGI_FORMAT depthFormat = DXGI_FORMAT_UNKNOWN;  // none

 protected:
  IRenderTexture() = default;
  IRenderTexture(uint32_t width, uint32_t height) : width(width), height(height) {}
  IRenderTexture(const IRenderTexture&) = default;
  IRenderTexture& operator=(const IRenderTexture&) = default;
  ~IRenderTexture() = default;
};

// A texture the program creates with render-target, shader-resource and
// unordered-access views, and optionally a depth buffer.
class RenderTexture final : public IRenderTexture {
 public:
  // depthFormat DXGI_FORMAT_UNKNOWN makes no depth buffer. Never throws. After
  // a failure the object is empty (0 x 0, no objects), as if never created.
  HRESULT Create(ID3D11Device* device, uint32_t width, uint32_t height, DXGI_FORMAT format,
                 DXGI_FORMAT depthFormat = DXGI_FORMAT_UNKNOWN, const D3D11_SUBRESOURCE_DATA* initialData = nullptr);

  ID3D11Texture2D* GetTexture() const override { return texture.Get(); }
  ID3D11Texture2D* GetDepthTexture() const override { return depthTexture.Get(); }
  ID3D11ShaderResourceView* GetShaderResourceView() const override { return shaderResourceView.Get(); }
  ID3D11RenderTargetView* GetRenderTargetView() const override { return renderTargetView.Get(); }
  ID3D11UnorderedAccessView* GetUnorderedAccessView() const override { return unorderedAccessView.Get(); }
  ID3D11DepthStencilView* GetDepthStencilView() const override { return depthStencilView.Get(); }

 private:
  // Declaration order fixes the release order on destruction (reverse).
  Microsoft::WRL::ComPtr<ID3D11Texture2D> texture;
  Microsoft::WRL::ComPtr<ID3D11Texture2D> depthTexture;
  Microsoft::WRL::ComPtr<ID3D11ShaderResourceView> shaderResourceView;
  Microsoft::WRL::ComPtr<ID3D11RenderTargetView> renderTargetView;
  Microsoft::WRL::ComPtr<ID3D11UnorderedAccessView> unorderedAccessView;
  Microsoft::WRL::ComPtr<ID3D11DepthStencilView> depthStencilView;
};

// A texture made once from pixels in memory and only read by shaders.
class SourceRenderTexture final : public IRenderTexture {
 public:
  // pixels points at the first row; rowPitch is the bytes per row. Never throws.
  HRESULT Create(ID3D11Device* device, uint32_t width, uint32_t height, DXGI_FORMAT format, const void* pixels,
                 uint32_t rowPitch);

  ID3D11Texture2D* GetTexture() const override { return texture.Get(); }
  ID3D11ShaderResourceView* GetShaderResourceView() const override { return shaderResourceView.Get(); }

 private:
  Microsoft::WRL::ComPtr<ID3D11Texture2D> texture;
  Microsoft::WRL::ComPtr<ID3D11ShaderResourceView> shaderResourceView;
};

// Borrowed views owned elsewhere: each getter reads its holder variable at the
// call, so the object follows whatever view the variable holds now. A null
// holder yields a null view. The holders must outlive the object. Pass them
// with std::addressof: ComPtr's operator& releases what it holds.
class ViewRenderTexture final : public IRenderTexture {
 public:
  ViewRenderTexture(uint32_t width, uint32_t height,
                    const Microsoft::WRL::ComPtr<ID3D11ShaderResourceView>* shaderResourceViewHolder,
                    const Microsoft::WRL::ComPtr<ID3D11RenderTargetView>* renderTargetViewHolder,
                    const Microsoft::WRL::ComPtr<ID3D11UnorderedAccessView>* unorderedAccessViewHolder,
                    const Microsoft::WRL::ComPtr<ID3D11DepthStencilView>* depthStencilViewHolder = nullptr);

  ID3D11ShaderResourceView* GetShaderResourceView() const override;
  ID3D11RenderTargetView* GetRenderTargetView() const override;
  ID3D11UnorderedAccessView* GetUnorderedAccessView() const override;
  ID3D11DepthStencilView* GetDepthStencilView() const override;

 private:
  const Microsoft::WRL::ComPtr<ID3D11ShaderResourceView>* shaderResourceViewHolder;
  const Microsoft::WRL::ComPtr<ID3D11RenderTargetView>* renderTargetViewHolder;
  const Microsoft::WRL::ComPtr<ID3D11UnorderedAccessView>* unorderedAccessViewHolder;
  const Microsoft::WRL::ComPtr<ID3D11DepthStencilView>* depthStencilViewHolder;
};

// The swap chain's back buffer: the views and the viewport are read from the
// referenced variables at each call, so the object follows size changes. Its
// width, height and formats stay 0; its size is the referenced viewport's.
class TargetViewRenderTexture final : public IRenderTexture {
 public:
  TargetViewRenderTexture(const Microsoft::WRL::ComPtr<ID3D11RenderTargetView>* renderTargetViewHolder,
                          const Microsoft::WRL::ComPtr<ID3D11DepthStencilView>* depthStencilViewHolder,
                          const D3D11_VIEWPORT& viewport);

  ID3D11RenderTargetView* GetRenderTargetView() const override;
  ID3D11DepthStencilView* GetDepthStencilView() const override;
  D3D11_VIEWPORT GetViewport() const override { return *viewport; }

 private:
  const Microsoft::WRL::ComPtr<ID3D11RenderTargetView>* renderTargetViewHolder;
  const Microsoft::WRL::ComPtr<ID3D11DepthStencilView>* depthStencilViewHolder;
  const D3D11_VIEWPORT* viewport;
};

}  // namespace Lumivex
