#include "engine/tonemapping/Mai11Stage.h"

#include <stdexcept>

#include "platform/storage/Win32Errors.h"

namespace Lumivex {

namespace {

using Microsoft::WRL::ComPtr;

// The source's top level in a texture the CPU may read and write: the
// read-back of DirectX::CaptureTexture (and its errors), without its copy into
// fresh host memory, whose pages are slow to fault in.
ComPtr<ID3D11Texture2D> ReadBack(ID3D11Device* device, ID3D11DeviceContext* context, ID3D11Texture2D* source) {
  if (!device || !context || !source) throw HResultError(E_INVALIDARG);
  D3D11_TEXTURE2D_DESC desc{};
  source->GetDesc(&desc);
  if (desc.SampleDesc.Count > 1) throw HResultError(E_NOT_SUPPORTED);
  desc.MipLevels = 1;
  desc.ArraySize = 1;
  desc.Usage = D3D11_USAGE_STAGING;
  desc.BindFlags = 0;
  desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ | D3D11_CPU_ACCESS_WRITE;
  desc.MiscFlags = 0;
  ComPtr<ID3D11Texture2D> staging;
  ThrowIfFailed(device->CreateTexture2D(&desc, nullptr, &staging));
  context->CopySubresourceRegion(staging.Get(), 0, 0, 0, 0, source, 0, nullptr);
  return staging;
}

// Unmaps on every path, the error paths included.
class Mapping {
 public:
  Mapping(ID3D11DeviceContext* context, ID3D11Texture2D* texture) : context(context), texture(texture) {
    ThrowIfFailed(context->Map(texture, 0, D3D11_MAP_READ_WRITE, 0, &mapped));
  }
  ~Mapping() { Unmap(); }
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;

  void Unmap() {
    if (texture) context->Unmap(texture, 0);
    texture = nullptr;
  }

  D3D11_MAPPED_SUBRESOURCE mapped{};

 private:
  ID3D11DeviceContext* context;
  ID3D11Texture2D* texture;
};

// Where Copy would only move the texels, a texture copy gives the same ones
// without the dispatch. Any other target (and Copy's errors) stay with Copy.
bool TakesPlainCopy(const TextureOperations& operations, const RenderTexture& target, uint32_t width, uint32_t height) {
  if (!operations.copyComputeShader || !target.GetTexture()) return false;
  D3D11_TEXTURE2D_DESC desc{};
  target.GetTexture()->GetDesc(&desc);
  return desc.Width == width && desc.Height == height && desc.Format == DXGI_FORMAT_R32G32B32A32_FLOAT &&
         desc.SampleDesc.Count == 1 && target.width == width && target.height == height;
}

}  // namespace

void ToneMapMai11(ID3D11Device* device, ID3D11DeviceContext* context, TextureOperations& textureOperations,
                  concurrency::critical_section& panelLock, const StageReporter& reporter, UpdateProgress& progress,
                  RenderTexture& target, const IRenderTexture& source, uint32_t width, uint32_t height,
                  const std::filesystem::path& localFolder, ToneCurveNotice& notice) {
  ToneMapMai11(
      device, context, textureOperations, panelLock, reporter, progress, target, source,
      [width, height] {
        return Mai11Size{width, height};
      },
      localFolder, notice);
}

void ToneMapMai11(ID3D11Device* device, ID3D11DeviceContext* context, TextureOperations& textureOperations,
                  concurrency::critical_section& panelLock, const StageReporter& reporter, UpdateProgress& progress,
                  RenderTexture& target, const IRenderTexture& source, const std::function<Mai11Size()>& readSize,
                  const std::filesystem::path& localFolder, ToneCurveNotice& notice) {
  concurrency::critical_section::scoped_lock lock(panelLock);
  const Mai11Size size = readSize();
  const uint32_t width = size.width;
  const uint32_t height = size.height;
  reporter(progress);
  const ComPtr<ID3D11Texture2D> staging = ReadBack(device, context, source.GetTexture());
  Mapping mapping(context, staging.Get());
  D3D11_TEXTURE2D_DESC desc{};
  staging->GetDesc(&desc);
  if (desc.Width != width) throw std::logic_error("width == image->width");
  if (desc.Height != height) throw std::logic_error("height == image->height");
  if (desc.Format != DXGI_FORMAT_R32G32B32A32_FLOAT) throw std::logic_error("image->format == R32G32B32A32_FLOAT");
  // Our layer packs the rows of staging textures; the records are tone-mapped where they lie.
  if (!mapping.mapped.pData || mapping.mapped.RowPitch != 16 * width) throw HResultError(E_FAIL);
  auto* records = static_cast<Rgba*>(mapping.mapped.pData);
  ToneMapMai11Records(records, size_t{width} * height, localFolder, notice);
  if (TakesPlainCopy(textureOperations, target, width, height)) {
    mapping.Unmap();
    context->CopySubresourceRegion(target.GetTexture(), 0, 0, 0, 0, staging.Get(), 0, nullptr);
  } else {
    SourceRenderTexture result;
    (void)result.Create(device, width, height, DXGI_FORMAT_R32G32B32A32_FLOAT, records, 16 * width);
    mapping.Unmap();
    ThrowIfFailed(textureOperations.Copy(context, target, result));
  }
  progress.TonemappingProgress = 100.0;
  reporter(progress);
}

}  // namespace Lumivex
