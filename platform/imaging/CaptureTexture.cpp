/*
 * Copies a Direct3D 11 2D texture, with every mip level and array item, into a ScratchImage.
 * Multisampled textures are refused. A texture that is not already CPU-readable staging is first
 * copied into a new staging texture of the same size and format. Each subresource is then mapped,
 * copied row by row and unmapped, and a failure while mapping releases the partial result.
 */
#include <algorithm>
#include <cstring>

#include "platform/imaging/DirectXTex.h"
#include "platform/storage/Win32Errors.h"

using Microsoft::WRL::ComPtr;

namespace DirectX {

HRESULT CaptureTexture(ID3D11Device* device, ID3D11DeviceContext* context, ID3D11Resource* source,
                       ScratchImage& result) {
  result.Release();
  if (!device || !context || !source) return E_INVALIDARG;
  ComPtr<ID3D11Texture2D> texture;
  if (FAILED(source->QueryInterface(IID_PPV_ARGS(&texture))) || !texture) return E_INVALIDARG;
  D3D11_TEXTURE2D_DESC desc{};
  texture->GetDesc(&desc);
  if (desc.SampleDesc.Count > 1) return E_NOT_SUPPORTED;

  // A texture the CPU can read already is mapped as it is; any other is copied first.
  ComPtr<ID3D11Texture2D> staging = texture;
  if (desc.Usage != D3D11_USAGE_STAGING || !(desc.CPUAccessFlags & D3D11_CPU_ACCESS_READ)) {
    D3D11_TEXTURE2D_DESC stagingDesc = desc;
    stagingDesc.Usage = D3D11_USAGE_STAGING;
    stagingDesc.BindFlags = 0;
    stagingDesc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    stagingDesc.MiscFlags = 0;
    staging = nullptr;
    if (HRESULT hr = device->CreateTexture2D(&stagingDesc, nullptr, &staging); FAILED(hr)) return hr;
    context->CopyResource(staging.Get(), texture.Get());
  }

  if (HRESULT hr = result.Initialize2D(desc.Format, desc.Width, desc.Height, desc.ArraySize, desc.MipLevels);
      FAILED(hr))
    return hr;
  for (UINT item = 0; item < desc.ArraySize; ++item) {
    for (UINT mip = 0; mip < desc.MipLevels; ++mip) {
      const Image& image = *result.GetImage(mip, item, 0);
      // Subresources are numbered mip-first within each array item: with 3 mips, item 1 mip 2 is 2
      // + 1 * 3 = 5.
      const UINT subresource = mip + item * desc.MipLevels;
      D3D11_MAPPED_SUBRESOURCE mapped{};
      if (HRESULT hr = context->Map(staging.Get(), subresource, D3D11_MAP_READ, 0, &mapped); FAILED(hr)) {
        result.Release();
        return hr;
      }
      // The mapped pitch may be wider than the image's rows. A narrower one would make each row
      // copy read past the mapped row, so it fails instead.
      if (!mapped.pData || mapped.RowPitch < image.rowPitch) {
        context->Unmap(staging.Get(), subresource);
        result.Release();
        return E_FAIL;
      }
      for (size_t y = 0; y < image.height; ++y)
        std::memcpy(image.pixels + y * image.rowPitch, static_cast<const uint8_t*>(mapped.pData) + y * mapped.RowPitch,
                    image.rowPitch);
      context->Unmap(staging.Get(), subresource);
    }
  }
  return S_OK;
}

}  // namespace DirectX
