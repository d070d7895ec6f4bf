// Helpers for tests that run on the GPU layer (headless, Mesa's CPU Vulkan
// device). The test main (TestMain.cpp, linked into every test program) fails
// any test during which the Vulkan validation layer reported a message.
//
//   class MyTest : public gputest::GpuTest {};
//   TEST_F(MyTest, Doubles) {
//     auto src = gputest::UploadTexture(device(), 16, 16, DXGI_FORMAT_R32G32B32A32_FLOAT, texels);
//     ...dispatch...
//     std::vector<float> out = gputest::ReadTexture(device(), context(), dst.Get());
//   }
//
// Every helper throws HResultError when a platform call fails.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/d3d11/D3D11.h"
#include "platform/d3d11/Dxgi.h"

namespace gputest {

using Microsoft::WRL::ComPtr;

struct GpuDevice {
  ComPtr<ID3D11Device> device;
  ComPtr<ID3D11DeviceContext> context;
};

// A new device with its immediate context, created as the program does.
GpuDevice CreateDevice();
// One device for the whole test process, created on first use.
GpuDevice& SharedDevice();

// Bytes of a file in the current folder (tests run beside the compiled .cso files); empty when missing.
std::vector<char> ReadFile(const std::string& name);
ComPtr<ID3D11ComputeShader> LoadComputeShader(ID3D11Device* device, const std::string& file);

constexpr UINT kAllViews = D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_UNORDERED_ACCESS | D3D11_BIND_RENDER_TARGET;

// A texture filled from `texels`, rows top down: 4 floats per texel for
// R32G32B32A32_FLOAT, 1 for R32_FLOAT, 2 for R32G32_FLOAT. An empty vector
// creates it without initial data (it then reads zero).
ComPtr<ID3D11Texture2D> UploadTexture(ID3D11Device* device, UINT width, UINT height, DXGI_FORMAT format,
                                      const std::vector<float>& texels, UINT bindFlags = kAllViews);
// The raw bytes of subresource 0, rows tightly packed, through a staging texture and Map.
std::vector<uint8_t> ReadTextureBytes(ID3D11Device* device, ID3D11DeviceContext* context, ID3D11Texture2D* texture);
// The texels of a float texture (R32G32B32A32_FLOAT, R32G32_FLOAT or R32_FLOAT), rows top down.
std::vector<float> ReadTexture(ID3D11Device* device, ID3D11DeviceContext* context, ID3D11Texture2D* texture);

ComPtr<ID3D11ShaderResourceView> MakeSrv(ID3D11Device* device, ID3D11Texture2D* texture);
ComPtr<ID3D11UnorderedAccessView> MakeUav(ID3D11Device* device, ID3D11Texture2D* texture);
ComPtr<ID3D11RenderTargetView> MakeRtv(ID3D11Device* device, ID3D11Texture2D* texture);
// A default-usage constant buffer of `bytes` (a multiple of 16), zero or filled from `data`.
ComPtr<ID3D11Buffer> MakeConstantBuffer(ID3D11Device* device, UINT bytes, const void* data = nullptr);

// One 16 x 16 group of `shader` reading `source` into `target` with `params`, its views unbound after.
void DispatchOneGroup(ID3D11Device* device, ID3D11DeviceContext* context, ID3D11ComputeShader* shader,
                      ID3D11Buffer* params, ID3D11Texture2D* target, ID3D11Texture2D* source);

// The composition swap chain the program makes: two B8G8R8A8_UNORM buffers, flip model.
DXGI_SWAP_CHAIN_DESC1 CompositionChainDesc(UINT width, UINT height);
// Such a chain on `device`, through the device's adapter and factory.
ComPtr<IDXGISwapChain1> MakeCompositionChain(ID3D11Device* device, UINT width, UINT height);

// Fixture on the shared device; the context's state is cleared before each test.
class GpuTest : public ::testing::Test {
 protected:
  void SetUp() override;
  ID3D11Device* device() const { return SharedDevice().device.Get(); }
  ID3D11DeviceContext* context() const { return SharedDevice().context.Get(); }
};

}  // namespace gputest
