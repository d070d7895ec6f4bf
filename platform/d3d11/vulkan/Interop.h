// What the Direct2D stand-in needs from this layer. Both directions are plain
// QueryInterface calls on the layer's objects; these helpers name them.
//
//  - An IDXGIDevice (as handed to ID2D1Factory2::CreateDevice) is the D3D11
//    device itself: QueryInterface it for ID3D11Device.
//  - A swap chain's back buffer, obtained as IDXGISurface through
//    IDXGISwapChain::GetBuffer(0, ...), is the ID3D11Texture2D of that buffer:
//    QueryInterface it for ID3D11Texture2D to read its size and format.
#pragma once

#include "platform/d3d11/Dxgi.h"

namespace d3d11vk {

// The D3D11 device behind a DXGI device (a counted reference), or null for an object of no device.
inline Microsoft::WRL::ComPtr<ID3D11Device> DeviceOfDxgiDevice(IDXGIDevice* dxgiDevice) {
  Microsoft::WRL::ComPtr<ID3D11Device> device;
  if (dxgiDevice) dxgiDevice->QueryInterface(IID_PPV_ARGS(&device));
  return device;
}

// The description of the texture behind a DXGI surface; false when the surface is no texture of this layer.
inline bool DescribeSurface(IDXGISurface* surface, D3D11_TEXTURE2D_DESC* desc) {
  Microsoft::WRL::ComPtr<ID3D11Texture2D> texture;
  if (!surface || !desc || FAILED(surface->QueryInterface(IID_PPV_ARGS(&texture)))) return false;
  texture->GetDesc(desc);
  return true;
}

}  // namespace d3d11vk
