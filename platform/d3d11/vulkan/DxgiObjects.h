// DXGI objects: adapter, factory and the composition swap chain, whose frames
// go to a sink instead of an operating-system surface.
#pragma once

#include <chrono>
#include <mutex>

#include "platform/d3d11/vulkan/Objects.h"

namespace d3d11vk {

class Device;

class Adapter final : public ComObject<Adapter, InterfaceList<IDXGIObject, IDXGIAdapter>, IDXGIAdapter> {
 public:
  explicit Adapter(std::shared_ptr<DeviceCore> core) : core_(std::move(core)) {}
  HRESULT GetParent(REFIID riid, void** parent) override;
  HRESULT GetDesc(DXGI_ADAPTER_DESC* desc) override;

 private:
  std::shared_ptr<DeviceCore> core_;
};

class Factory final : public ComObject<Factory, InterfaceList<IDXGIObject, IDXGIFactory2>, IDXGIFactory2> {
 public:
  HRESULT GetParent(REFIID, void** parent) override {
    if (parent) *parent = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT CreateSwapChainForComposition(IUnknown* device, const DXGI_SWAP_CHAIN_DESC1* desc, IDXGIOutput* output,
                                        IDXGISwapChain1** swapChain) override;
};

class SwapChain final
    : public ComObject<
          SwapChain, InterfaceList<IDXGIObject, IDXGIDeviceSubObject, IDXGISwapChain, IDXGISwapChain1, IDXGISwapChain2>,
          IDXGISwapChain2> {
 public:
  SwapChain(Device* device, const DXGI_SWAP_CHAIN_DESC1& desc);
  HRESULT CreateBuffers(UINT width, UINT height);

  HRESULT GetParent(REFIID riid, void** parent) override;
  HRESULT GetDevice(REFIID riid, void** device) override;
  HRESULT Present(UINT syncInterval, UINT flags) override;
  HRESULT GetBuffer(UINT index, REFIID riid, void** surface) override;
  HRESULT ResizeBuffers(UINT count, UINT width, UINT height, DXGI_FORMAT format, UINT flags) override;
  HRESULT GetDesc1(DXGI_SWAP_CHAIN_DESC1* desc) override;
  HRESULT Present1(UINT syncInterval, UINT flags, const DXGI_PRESENT_PARAMETERS* parameters) override;
  HRESULT SetMatrixTransform(const DXGI_MATRIX_3X2_F* matrix) override;
  HRESULT GetMatrixTransform(DXGI_MATRIX_3X2_F* matrix) override;

  void SetSink(SwapChainFrameSink sink);

 private:
  ComPtr<ID3D11Device1> deviceRef_;
  Device* device_;
  DXGI_SWAP_CHAIN_DESC1 desc_;
  ComPtr<Texture> back_;
  // A staging copy of the presented frame: the batch that writes it keeps it
  // alive, so a present cut short by a device's removal frees nothing in use.
  ComPtr<Texture> front_;
  std::mutex sinkMutex_;
  SwapChainFrameSink sink_;
  DXGI_MATRIX_3X2_F matrix_{1, 0, 0, 1, 0, 0};
  std::chrono::steady_clock::time_point lastPresent_{};
};

// d3d11test::InjectSwapChainFailure: the pending code, taken by the next present or resize.
bool TakeInjectedFailure(HRESULT* code);

}  // namespace d3d11vk
