/*
 * Gives each render-texture kind its GPU views. The base class throws HResultError(E_FAIL) from
 * every view getter and builds its viewport from width and height; each kind overrides only the
 * getters it has. RenderTexture and SourceRenderTexture own their objects: Create stores the new
 * size and formats, then releases the old objects before filling the slots again.
 * ViewRenderTexture and TargetViewRenderTexture own nothing. They keep the addresses of ComPtr
 * variables (and a viewport) held elsewhere and read them through Read at every call.
 */
#include "gpu/RenderTexture.h"

namespace Lumivex {

namespace {

// Every base getter that a kind does not override ends here. Asking a SourceRenderTexture for its
// render-target view, for example, throws rather than returning null.
[[noreturn]] void NoSuchView() { throw HResultError(E_FAIL); }

template <class View>
View* Read(const Microsoft::WRL::ComPtr<View>* holder) {
  // A null holder pointer and a holder with an empty ComPtr both give null. Get adds no reference,
  // which matches the non-owning getters.
  return holder ? holder->Get() : nullptr;
}

}  // namespace

ID3D11Texture2D* IRenderTexture::GetTexture() const { NoSuchView(); }
ID3D11Texture2D* IRenderTexture::GetDepthTexture() const { NoSuchView(); }
ID3D11ShaderResourceView* IRenderTexture::GetShaderResourceView() const { NoSuchView(); }
ID3D11RenderTargetView* IRenderTexture::GetRenderTargetView() const { NoSuchView(); }
ID3D11UnorderedAccessView* IRenderTexture::GetUnorderedAccessView() const { NoSuchView(); }
ID3D11DepthStencilView* IRenderTexture::GetDepthStencilView() const { NoSuchView(); }

D3D11_VIEWPORT IRenderTexture::GetViewport() const {
  // The viewport starts at the origin with depth range 0 to 1, so a 1920 x 1080 texture gives {0,
  // 0, 1920, 1080, 0, 1}. TargetViewRenderTexture overrides this because its width and height stay
  // 0.
  return D3D11_VIEWPORT{0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height), 0.0f, 1.0f};
}

HRESULT RenderTexture::Create(ID3D11Device* device, uint32_t newWidth, uint32_t newHeight, DXGI_FORMAT newFormat,
                              DXGI_FORMAT newDepthFormat, const D3D11_SUBRESOURCE_DATA* initialData) {
  // The new size and formats are stored first so the helpers below read them from the members. If
  // anything fails, the block at the end resets them.
  width = newWidth;
  height = newHeight;
  format = newFormat;
  depthFormat = newDepthFormat;

  // Releasing first lets Create run again on the same object, for a resize or after device loss.
  // GetAddressOf does not release what a ComPtr holds.
  unorderedAccessView.Reset();
  shaderResourceView.Reset();
  renderTargetView.Reset();
  texture.Reset();
  HRESULT hr = CreateTexture2DWithViews(device, width, height, format, initialData, texture.GetAddressOf(),
                                        renderTargetView.GetAddressOf(), shaderResourceView.GetAddressOf(),
                                        unorderedAccessView.GetAddressOf());
  // The depth pair is made only after the colour texture succeeded and only when a depth format
  // was asked for.
  if (SUCCEEDED(hr) && depthFormat != DXGI_FORMAT_UNKNOWN) {
    depthStencilView.Reset();
    depthTexture.Reset();
    hr = CreateDepthStencil(device, width, height, depthFormat, depthTexture.GetAddressOf(),
                            depthStencilView.GetAddressOf());
  }
  if (FAILED(hr)) {
    // A texture that claimed the new size without its objects would look made
    // to a caller that re-creates only on a size change; it holds nothing instead.
    depthStencilView.Reset();
    unorderedAccessView.Reset();
    renderTargetView.Reset();
    shaderResourceView.Reset();
    depthTexture.Reset();
    texture.Reset();
    width = 0;
    height = 0;
    format = DXGI_FORMAT_UNKNOWN;
    depthFormat = DXGI_FORMAT_UNKNOWN;
  }
  return hr;
}

HRESULT SourceRenderTexture::Create(ID3D11Device* device, uint32_t newWidth, uint32_t newHeight, DXGI_FORMAT newFormat,
                                    const void* pixels, uint32_t rowPitch) {
  width = newWidth;
  height = newHeight;
  format = newFormat;
  // This kind never has a depth buffer, so depthFormat is reset even if the object held a depth
  // format before.
  depthFormat = DXGI_FORMAT_UNKNOWN;

  shaderResourceView.Reset();
  texture.Reset();
  // One subresource is described. SysMemSlicePitch is the whole image: 256 rows of 1024 bytes give
  // 262144.
  const D3D11_SUBRESOURCE_DATA initialData{pixels, rowPitch, rowPitch * height};
  // Null render-target and unordered-access outputs ask the helper for a shader-resource view
  // only. If creation fails, the new size and format stay stored while the old objects are already
  // released.
  return CreateTexture2DWithViews(device, width, height, format, &initialData, texture.GetAddressOf(), nullptr,
                                  shaderResourceView.GetAddressOf(), nullptr);
}

// Only the holder addresses are stored. Nothing is read until a getter runs, so the holders may
// still be empty here.
ViewRenderTexture::ViewRenderTexture(uint32_t width, uint32_t height,
                                     const Microsoft::WRL::ComPtr<ID3D11ShaderResourceView>* shaderResourceViewHolder,
                                     const Microsoft::WRL::ComPtr<ID3D11RenderTargetView>* renderTargetViewHolder,
                                     const Microsoft::WRL::ComPtr<ID3D11UnorderedAccessView>* unorderedAccessViewHolder,
                                     const Microsoft::WRL::ComPtr<ID3D11DepthStencilView>* depthStencilViewHolder)
    : IRenderTexture(width, height),
      shaderResourceViewHolder(shaderResourceViewHolder),
      renderTargetViewHolder(renderTargetViewHolder),
      unorderedAccessViewHolder(unorderedAccessViewHolder),
      depthStencilViewHolder(depthStencilViewHolder) {}

ID3D11ShaderResourceView* ViewRenderTexture::GetShaderResourceView() const { return Read(shaderResourceViewHolder); }
ID3D11RenderTargetView* ViewRenderTexture::GetRenderTargetView() const { return Read(renderTargetViewHolder); }
ID3D11UnorderedAccessView* ViewRenderTexture::GetUnorderedAccessView() const { return Read(unorderedAccessViewHolder); }
ID3D11DepthStencilView* ViewRenderTexture::GetDepthStencilView() const { return Read(depthStencilViewHolder); }

// Only the viewport's address is kept, so the argument must be a variable that outlives this
// object, not a temporary.
TargetViewRenderTexture::TargetViewRenderTexture(
    const Microsoft::WRL::ComPtr<ID3D11RenderTargetView>* renderTargetViewHolder,
    const Microsoft::WRL::ComPtr<ID3D11DepthStencilView>* depthStencilViewHolder, const D3D11_VIEWPORT& viewport)
    : renderTargetViewHolder(renderTargetViewHolder),
      depthStencilViewHolder(depthStencilViewHolder),
      viewport(&viewport) {}

ID3D11RenderTargetView* TargetViewRenderTexture::GetRenderTargetView() const { return Read(renderTargetViewHolder); }
ID3D11DepthStencilView* TargetViewRenderTexture::GetDepthStencilView() const { return Read(depthStencilViewHolder); }

}  // namespace Lumivex
