// The D3D11 device, which is also the DXGI device.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/d3d11/vulkan/Context.h"
#include "platform/d3d11/vulkan/Objects.h"

namespace d3d11vk {

// A single object answers both the D3D11 device interfaces and the DXGI device interfaces. The
// DeviceCore it holds is the one passed to every object it creates.
class Device final : public ComObject<Device,
                                      InterfaceList<ID3D11Device, ID3D11Device1, IDXGIObject, IDXGIDevice, IDXGIDevice1,
                                                    IDXGIDevice2, IDXGIDevice3, ID3DDestructionNotifier>,
                                      ID3D11Device1, IDXGIDevice3, ID3DDestructionNotifier> {
 public:
  static HRESULT Create(D3D_FEATURE_LEVEL level, Device** out);

  HRESULT CreateBuffer(const D3D11_BUFFER_DESC* desc, const D3D11_SUBRESOURCE_DATA* initialData,
                       ID3D11Buffer** buffer) override;
  HRESULT CreateTexture2D(const D3D11_TEXTURE2D_DESC* desc, const D3D11_SUBRESOURCE_DATA* initialData,
                          ID3D11Texture2D** texture) override;
  HRESULT CreateShaderResourceView(ID3D11Resource* resource, const D3D11_SHADER_RESOURCE_VIEW_DESC* desc,
                                   ID3D11ShaderResourceView** view) override;
  HRESULT CreateUnorderedAccessView(ID3D11Resource* resource, const D3D11_UNORDERED_ACCESS_VIEW_DESC* desc,
                                    ID3D11UnorderedAccessView** view) override;
  HRESULT CreateRenderTargetView(ID3D11Resource* resource, const D3D11_RENDER_TARGET_VIEW_DESC* desc,
                                 ID3D11RenderTargetView** view) override;
  HRESULT CreateDepthStencilView(ID3D11Resource* resource, const D3D11_DEPTH_STENCIL_VIEW_DESC* desc,
                                 ID3D11DepthStencilView** view) override;
  HRESULT CreateInputLayout(const D3D11_INPUT_ELEMENT_DESC* elements, UINT count, const void* bytecode,
                            SIZE_T bytecodeLength, ID3D11InputLayout** layout) override;
  HRESULT CreateVertexShader(const void* bytecode, SIZE_T length, ID3D11ClassLinkage*,
                             ID3D11VertexShader** shader) override;
  HRESULT CreateGeometryShader(const void* bytecode, SIZE_T length, ID3D11ClassLinkage*,
                               ID3D11GeometryShader** shader) override;
  HRESULT CreatePixelShader(const void* bytecode, SIZE_T length, ID3D11ClassLinkage*,
                            ID3D11PixelShader** shader) override;
  HRESULT CreateComputeShader(const void* bytecode, SIZE_T length, ID3D11ClassLinkage*,
                              ID3D11ComputeShader** shader) override;
  HRESULT CreateRasterizerState(const D3D11_RASTERIZER_DESC* desc, ID3D11RasterizerState** state) override;
  HRESULT CreateSamplerState(const D3D11_SAMPLER_DESC* desc, ID3D11SamplerState** state) override;
  HRESULT CreateDepthStencilState(const D3D11_DEPTH_STENCIL_DESC* desc, ID3D11DepthStencilState** state) override;
  void GetImmediateContext(ID3D11DeviceContext** context) override;
  void GetImmediateContext1(ID3D11DeviceContext1** context) override;
  D3D_FEATURE_LEVEL GetFeatureLevel() override { return level_; }
  // The stored reason is returned only while the core is marked removed. Otherwise the result is
  // S_OK.
  HRESULT GetDeviceRemovedReason() override { return core_->removed ? core_->removedReason.load() : S_OK; }

  HRESULT GetParent(REFIID riid, void** parent) override;
  HRESULT GetAdapter(IDXGIAdapter** adapter) override;
  HRESULT SetMaximumFrameLatency(UINT maxLatency) override;
  HRESULT GetMaximumFrameLatency(UINT* maxLatency) override;
  // Frees the memory kept for reuse; the platform asks for it on suspension.
  void Trim() override {
    // Counted so TrimCount can report how often memory was freed.
    ++trims_;
    core_->FreeKeptMemory();
  }

  HRESULT RegisterDestructionCallback(PFN_DESTRUCTION_CALLBACK callback, void* data, UINT* callbackId) override;
  HRESULT UnregisterDestructionCallback(UINT callbackId) override;

  const std::shared_ptr<DeviceCore>& Core() const { return core_; }
  // Returns the owned context without adding a reference.
  ImmediateContext& Context() { return *context_; }
  uint64_t TrimCount() const { return trims_; }
  uint64_t CreationNanoseconds() const { return creationNanoseconds_; }

  // Public, but Device::Create is the path that turns a failed core into DXGI_ERROR_UNSUPPORTED.
  Device(std::shared_ptr<DeviceCore> core, D3D_FEATURE_LEVEL level);
  ~Device() override;

 private:
  std::shared_ptr<DeviceCore> core_;
  // Owned by the device and freed in its destructor, after the destruction callbacks have run.
  std::unique_ptr<ImmediateContext> context_;
  D3D_FEATURE_LEVEL level_;
  // Reset to 3 when 0 is set. Otherwise it holds the value set, at most 16.
  std::atomic<UINT> maxLatency_{3};
  std::atomic<uint64_t> trims_{0};
  // Atomic, so timed creation calls can add to it without taking the callbacks mutex.
  std::atomic<uint64_t> creationNanoseconds_{0};  // in CreateTexture2D and CreateBuffer
  // One registration: the id returned to the caller, and the function called with its data when
  // the device is destroyed.
  struct DestructionCallback {
    UINT id;
    PFN_DESTRUCTION_CALLBACK callback;
    void* data;
  };
  // Guards callbacks_ and nextCallbackId_.
  std::mutex callbacksMutex_;
  std::vector<DestructionCallback> callbacks_;
  UINT nextCallbackId_ = 1;
};

// The layer's device behind a D3D11 or DXGI device pointer; null for none.
Device* AsDevice(IUnknown* device);

}  // namespace d3d11vk
