/*
 * Helpers for GPU tests: device creation, shader loading, texture upload and readback, view and
 * buffer factories, one compute dispatch, and composition swap chains. Platform failures become
 * HResultError through ThrowIfFailed. FloatsPerTexel ties upload and readback to the three 32-bit
 * float formats.
 */
#include "GpuTestSupport.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace gputest {

GpuDevice CreateDevice() {
  const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_11_0};
  GpuDevice d;
  // Tries feature level 11_1 first and then 11_0; the count 2 matches the array.
  ThrowIfFailed(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr,
                                  D3D11_CREATE_DEVICE_BGRA_SUPPORT | D3D11_CREATE_DEVICE_DISABLE_GPU_TIMEOUT, levels, 2,
                                  D3D11_SDK_VERSION, &d.device, nullptr, &d.context));
  return d;
}

GpuDevice& SharedDevice() {
  // A function-local static, created once on first call; the device then lasts to the end of the
  // process.
  static GpuDevice shared = CreateDevice();
  return shared;
}

// Unbinds everything the previous test left on the shared context, so no shader or view carries
// over between tests.
void GpuTest::SetUp() { context()->ClearState(); }

std::vector<char> ReadFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  if (!in) return {};
  return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

ComPtr<ID3D11ComputeShader> LoadComputeShader(ID3D11Device* device, const std::string& file) {
  std::vector<char> bytes = ReadFile(file);
  ComPtr<ID3D11ComputeShader> shader;
  ThrowIfFailed(device->CreateComputeShader(bytes.data(), bytes.size(), nullptr, &shader));
  return shader;
}

namespace {

UINT FloatsPerTexel(DXGI_FORMAT format) {
  switch (format) {
    case DXGI_FORMAT_R32G32B32A32_FLOAT:
      return 4;
    case DXGI_FORMAT_R32G32_FLOAT:
      return 2;
    case DXGI_FORMAT_R32_FLOAT:
      return 1;
    default:
      // Any other format is refused, so UploadTexture and ReadTexture both throw for it.
      throw HResultError(E_INVALIDARG, "not a 32-bit float format");
  }
}

}  // namespace

ComPtr<ID3D11Texture2D> UploadTexture(ID3D11Device* device, UINT width, UINT height, DXGI_FORMAT format,
                                      const std::vector<float>& texels, UINT bindFlags) {
  UINT per = FloatsPerTexel(format);
  // Widened to size_t before multiplying. For example, 16 x 16 R32G32B32A32_FLOAT needs 16 * 16 *
  // 4 = 1024 floats; an empty vector skips the check.
  if (!texels.empty() && texels.size() != size_t(width) * height * per)
    throw HResultError(E_INVALIDARG, "texel count does not match the size");
  D3D11_TEXTURE2D_DESC desc{width, height, 1, 1, format, {1, 0}, D3D11_USAGE_DEFAULT, bindFlags, 0, 0};
  // The row pitch is bytes per row: 16 texels * 4 floats * 4 bytes = 256.
  D3D11_SUBRESOURCE_DATA data{texels.data(), width * per * 4, width * per * 4 * height};
  ComPtr<ID3D11Texture2D> texture;
  // With no texels, no initial data is passed.
  ThrowIfFailed(device->CreateTexture2D(&desc, texels.empty() ? nullptr : &data, &texture));
  return texture;
}

std::vector<uint8_t> ReadTextureBytes(ID3D11Device* device, ID3D11DeviceContext* context, ID3D11Texture2D* texture) {
  D3D11_TEXTURE2D_DESC desc;
  texture->GetDesc(&desc);
  // The staging copy keeps the source's size and format but has one mip and one slice, no bind
  // flags and CPU read access, so it can be mapped.
  desc.MipLevels = 1;
  desc.ArraySize = 1;
  desc.Usage = D3D11_USAGE_STAGING;
  desc.BindFlags = 0;
  desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  desc.MiscFlags = 0;
  ComPtr<ID3D11Texture2D> staging;
  ThrowIfFailed(device->CreateTexture2D(&desc, nullptr, &staging));
  // Only subresource 0 is copied.
  context->CopySubresourceRegion(staging.Get(), 0, 0, 0, 0, texture, 0, nullptr);
  D3D11_MAPPED_SUBRESOURCE mapped;
  ThrowIfFailed(context->Map(staging.Get(), 0, D3D11_MAP_READ, 0, &mapped));
  // RowPitch times Height bytes are copied, as Map reports the pitch.
  std::vector<uint8_t> bytes(size_t(mapped.RowPitch) * desc.Height);
  std::memcpy(bytes.data(), mapped.pData, bytes.size());
  context->Unmap(staging.Get(), 0);
  return bytes;
}

std::vector<float> ReadTexture(ID3D11Device* device, ID3D11DeviceContext* context, ID3D11Texture2D* texture) {
  D3D11_TEXTURE2D_DESC desc;
  texture->GetDesc(&desc);
  // The count comes from the source description, e.g. 8 x 4 R32G32_FLOAT gives 64 floats; only
  // those are copied out of the bytes.
  size_t count = size_t(desc.Width) * desc.Height * FloatsPerTexel(desc.Format);
  std::vector<uint8_t> bytes = ReadTextureBytes(device, context, texture);
  std::vector<float> texels(count);
  std::memcpy(texels.data(), bytes.data(), count * sizeof(float));
  return texels;
}

ComPtr<ID3D11ShaderResourceView> MakeSrv(ID3D11Device* device, ID3D11Texture2D* texture) {
  ComPtr<ID3D11ShaderResourceView> view;
  ThrowIfFailed(device->CreateShaderResourceView(texture, nullptr, &view));
  return view;
}

ComPtr<ID3D11UnorderedAccessView> MakeUav(ID3D11Device* device, ID3D11Texture2D* texture) {
  ComPtr<ID3D11UnorderedAccessView> view;
  ThrowIfFailed(device->CreateUnorderedAccessView(texture, nullptr, &view));
  return view;
}

ComPtr<ID3D11RenderTargetView> MakeRtv(ID3D11Device* device, ID3D11Texture2D* texture) {
  ComPtr<ID3D11RenderTargetView> view;
  ThrowIfFailed(device->CreateRenderTargetView(texture, nullptr, &view));
  return view;
}

ComPtr<ID3D11Buffer> MakeConstantBuffer(ID3D11Device* device, UINT bytes, const void* data) {
  D3D11_BUFFER_DESC desc{bytes, D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER, 0, 0, 0};
  D3D11_SUBRESOURCE_DATA init{data, 0, 0};
  ComPtr<ID3D11Buffer> buffer;
  // A null data pointer creates the buffer without initial contents.
  ThrowIfFailed(device->CreateBuffer(&desc, data ? &init : nullptr, &buffer));
  return buffer;
}

void DispatchOneGroup(ID3D11Device* device, ID3D11DeviceContext* context, ID3D11ComputeShader* shader,
                      ID3D11Buffer* params, ID3D11Texture2D* target, ID3D11Texture2D* source) {
  auto srv = MakeSrv(device, source);
  auto uav = MakeUav(device, target);
  context->CSSetShader(shader, nullptr, 0);
  context->CSSetConstantBuffers(0, 1, &params);
  context->CSSetShaderResources(0, 1, srv.GetAddressOf());
  context->CSSetUnorderedAccessViews(0, 1, uav.GetAddressOf(), nullptr);
  context->Dispatch(1, 1, 1);
  // Unbinding the SRV and UAV after the dispatch leaves neither texture bound to the compute
  // stage, so later calls can bind them in other roles.
  ID3D11ShaderResourceView* noSrv = nullptr;
  ID3D11UnorderedAccessView* noUav = nullptr;
  context->CSSetShaderResources(0, 1, &noSrv);
  context->CSSetUnorderedAccessViews(0, 1, &noUav, nullptr);
}

DXGI_SWAP_CHAIN_DESC1 CompositionChainDesc(UINT width, UINT height) {
  // In field order: width, height, format, no stereo, one sample, render-target use, two buffers,
  // stretch scaling, flip-sequential, unspecified alpha, no flags.
  return {width,
          height,
          DXGI_FORMAT_B8G8R8A8_UNORM,
          FALSE,
          {1, 0},
          DXGI_USAGE_RENDER_TARGET_OUTPUT,
          2,
          DXGI_SCALING_STRETCH,
          DXGI_SWAP_EFFECT_FLIP_SEQUENTIAL,
          DXGI_ALPHA_MODE_UNSPECIFIED,
          0};
}

ComPtr<IDXGISwapChain1> MakeCompositionChain(ID3D11Device* device, UINT width, UINT height) {
  ComPtr<IDXGIDevice1> dxgi;
  ThrowIfFailed(device->QueryInterface(IID_PPV_ARGS(&dxgi)));
  ComPtr<IDXGIAdapter> adapter;
  ThrowIfFailed(dxgi->GetAdapter(&adapter));
  ComPtr<IDXGIFactory2> factory;
  ThrowIfFailed(adapter->GetParent(IID_PPV_ARGS(&factory)));
  // Reaches the factory the same way the panel test's fixture does.
  const DXGI_SWAP_CHAIN_DESC1 desc = CompositionChainDesc(width, height);
  ComPtr<IDXGISwapChain1> chain;
  ThrowIfFailed(factory->CreateSwapChainForComposition(device, &desc, nullptr, &chain));
  return chain;
}

}  // namespace gputest
