// The immediate context: the D3D11 state by slot and the translation of its
// commands into Vulkan ones, recorded (CommandRecord) into batches
// (CommandBatches) that are submitted only when a result is needed (Map of a
// staging resource, Present, Flush) or when a batch grows large; barriers only
// where one command depends on another (HazardTracker).
//
// Guarantees: a call the layer cannot carry out does nothing and writes one
// debug line naming the call and the reason (LayerMessages.h); a Vulkan
// failure in a call without a result marks the device removed, which the next
// Present, Map or creation reports; a removed device ignores every call.
// Threads: one caller at a time, as the platform's immediate context.
#pragma once

#include <memory>
#include <vector>

#include "platform/d3d11/Testing.h"
#include "platform/d3d11/vulkan/CommandRecord.h"
#include "platform/d3d11/vulkan/Objects.h"

namespace d3d11test {
// The hook CallBeforeDispatch arms, run by every Dispatch.
void RunDispatchHook();
}  // namespace d3d11test

namespace d3d11vk {

class GraphicsPipelines;

class ImmediateContext final : public ID3D11DeviceContext1 {
 public:
  // `owner` counts the context's references (it is part of the device).
  ImmediateContext(IUnknown& owner, std::shared_ptr<DeviceCore> core);
  ~ImmediateContext();
  ImmediateContext(const ImmediateContext&) = delete;
  ImmediateContext& operator=(const ImmediateContext&) = delete;

  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override { return owner_.AddRef(); }
  ULONG Release() override { return owner_.Release(); }
  void GetDevice(ID3D11Device** device) override;

  void VSSetShader(ID3D11VertexShader* shader, ID3D11ClassInstance* const*, UINT) override;
  void VSSetConstantBuffers(UINT start, UINT count, ID3D11Buffer* const* buffers) override;
  void VSSetShaderResources(UINT start, UINT count, ID3D11ShaderResourceView* const* views) override;
  void VSSetSamplers(UINT start, UINT count, ID3D11SamplerState* const* samplers) override;
  void VSGetShader(ID3D11VertexShader** shader, ID3D11ClassInstance**, UINT* count) override;
  void VSGetConstantBuffers(UINT start, UINT count, ID3D11Buffer** buffers) override;
  void GSSetShader(ID3D11GeometryShader* shader, ID3D11ClassInstance* const*, UINT) override;
  void GSSetConstantBuffers(UINT start, UINT count, ID3D11Buffer* const* buffers) override;
  void GSSetShaderResources(UINT start, UINT count, ID3D11ShaderResourceView* const* views) override;
  void GSSetSamplers(UINT start, UINT count, ID3D11SamplerState* const* samplers) override;
  void GSGetShader(ID3D11GeometryShader** shader, ID3D11ClassInstance**, UINT* count) override;
  void GSGetConstantBuffers(UINT start, UINT count, ID3D11Buffer** buffers) override;
  void PSSetShader(ID3D11PixelShader* shader, ID3D11ClassInstance* const*, UINT) override;
  void PSSetConstantBuffers(UINT start, UINT count, ID3D11Buffer* const* buffers) override;
  void PSSetShaderResources(UINT start, UINT count, ID3D11ShaderResourceView* const* views) override;
  void PSSetSamplers(UINT start, UINT count, ID3D11SamplerState* const* samplers) override;
  void PSGetShader(ID3D11PixelShader** shader, ID3D11ClassInstance**, UINT* count) override;
  void PSGetConstantBuffers(UINT start, UINT count, ID3D11Buffer** buffers) override;
  void PSGetShaderResources(UINT start, UINT count, ID3D11ShaderResourceView** views) override;
  void PSGetSamplers(UINT start, UINT count, ID3D11SamplerState** samplers) override;
  void CSSetShader(ID3D11ComputeShader* shader, ID3D11ClassInstance* const*, UINT) override;
  void CSSetConstantBuffers(UINT start, UINT count, ID3D11Buffer* const* buffers) override;
  void CSSetShaderResources(UINT start, UINT count, ID3D11ShaderResourceView* const* views) override;
  void CSSetUnorderedAccessViews(UINT start, UINT count, ID3D11UnorderedAccessView* const* views,
                                 const UINT* initialCounts) override;
  void CSSetSamplers(UINT start, UINT count, ID3D11SamplerState* const* samplers) override;
  void CSGetShader(ID3D11ComputeShader** shader, ID3D11ClassInstance**, UINT* count) override;
  void CSGetConstantBuffers(UINT start, UINT count, ID3D11Buffer** buffers) override;
  void CSGetShaderResources(UINT start, UINT count, ID3D11ShaderResourceView** views) override;
  void CSGetUnorderedAccessViews(UINT start, UINT count, ID3D11UnorderedAccessView** views) override;
  void CSGetSamplers(UINT start, UINT count, ID3D11SamplerState** samplers) override;
  void IASetInputLayout(ID3D11InputLayout* layout) override;
  void IASetVertexBuffers(UINT start, UINT count, ID3D11Buffer* const* buffers, const UINT* strides,
                          const UINT* offsets) override;
  void IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY topology) override;
  void IAGetInputLayout(ID3D11InputLayout** layout) override;
  void IAGetVertexBuffers(UINT start, UINT count, ID3D11Buffer** buffers, UINT* strides, UINT* offsets) override;
  void IAGetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY* topology) override;
  void RSSetState(ID3D11RasterizerState* state) override;
  void RSSetViewports(UINT count, const D3D11_VIEWPORT* viewports) override;
  void RSGetState(ID3D11RasterizerState** state) override;
  void RSGetViewports(UINT* count, D3D11_VIEWPORT* viewports) override;
  void OMSetRenderTargets(UINT count, ID3D11RenderTargetView* const* views,
                          ID3D11DepthStencilView* depthStencil) override;
  void OMSetDepthStencilState(ID3D11DepthStencilState* state, UINT stencilRef) override;
  void OMGetRenderTargets(UINT count, ID3D11RenderTargetView** views, ID3D11DepthStencilView** depthStencil) override;

  void Draw(UINT vertexCount, UINT startVertex) override;
  void Dispatch(UINT groupsX, UINT groupsY, UINT groupsZ) override;
  void ClearRenderTargetView(ID3D11RenderTargetView* view, const FLOAT color[4]) override;
  void ClearUnorderedAccessViewFloat(ID3D11UnorderedAccessView* view, const FLOAT values[4]) override;
  void ClearDepthStencilView(ID3D11DepthStencilView* view, UINT flags, FLOAT depth, BYTE stencil) override;
  void CopyResource(ID3D11Resource* destination, ID3D11Resource* source) override;
  void CopySubresourceRegion(ID3D11Resource* destination, UINT destinationSubresource, UINT x, UINT y, UINT z,
                             ID3D11Resource* source, UINT sourceSubresource, const D3D11_BOX* sourceBox) override;
  void UpdateSubresource(ID3D11Resource* destination, UINT subresource, const D3D11_BOX* box, const void* data,
                         UINT rowPitch, UINT depthPitch) override;
  HRESULT Map(ID3D11Resource* resource, UINT subresource, D3D11_MAP type, UINT flags,
              D3D11_MAPPED_SUBRESOURCE* mapped) override;
  void Unmap(ID3D11Resource* resource, UINT subresource) override;
  void ClearState() override;
  void Flush() override;

  // ---- for the layer ----
  // Submits the batch and waits for everything submitted; DXGI_ERROR_DEVICE_REMOVED after device loss.
  HRESULT Finish();
  d3d11test::ContextCounters Counters() const;

 private:
  static constexpr UINT kSlots = 16;  // per kind and stage, as in Bindings.h
  struct StageSlots {
    ComPtr<Buffer> constantBuffers[kSlots];
    ComPtr<ShaderResourceView> resources[kSlots];
    ComPtr<SamplerState> samplers[kSlots];
  };

  template <class T, class I>
  static void SetSlots(const char* call, ComPtr<T>* slots, UINT start, UINT count, I* const* items);
  template <class T, class I>
  static void GetSlots(const ComPtr<T>* slots, UINT start, UINT count, I** items);

  // False for a removed device: its calls are ignored (announced once, when it was removed).
  bool Usable() const { return !core_->removed; }
  CommandRecord Record() { return CommandRecord(batches_, hazards_); }

  // Fills push-descriptor writes for a shader's bindings from the stage's slots.
  void AddWrites(CommandRecord& record, const ShaderInfo& info, const StageSlots& stage, bool compute);
  void PushDescriptors(VkCommandBuffer cmd, VkPipelineBindPoint point, VkPipelineLayout layout);

  void CopyTextureRegion(const char* call, Texture* dst, uint32_t dstSub, uint32_t x, uint32_t y, Texture* src,
                         uint32_t srcSub, const D3D11_BOX* box);
  void CopyBufferRegion(const char* call, Buffer* dst, UINT x, Buffer* src, UINT left, UINT right);
  void ClearColor(Texture* texture, uint32_t mip, const VkClearColorValue& value);

  IUnknown& owner_;
  std::shared_ptr<DeviceCore> core_;
  d3d11test::ContextCounters counters_;

  StageSlots vs_, gs_, ps_, cs_;
  ComPtr<UnorderedAccessView> uavs_[kSlots];
  ComPtr<VertexShader> vertexShader_;
  ComPtr<GeometryShader> geometryShader_;
  ComPtr<PixelShader> pixelShader_;
  ComPtr<ComputeShader> computeShader_;
  ComPtr<InputLayout> inputLayout_;
  static constexpr UINT kVertexSlots = 16;
  ComPtr<Buffer> vertexBuffers_[kVertexSlots];
  UINT strides_[kVertexSlots] = {};
  UINT offsets_[kVertexSlots] = {};
  D3D11_PRIMITIVE_TOPOLOGY topology_ = D3D11_PRIMITIVE_TOPOLOGY_UNDEFINED;
  ComPtr<RasterizerState> rasterizer_;
  D3D11_VIEWPORT viewports_[D3D11_VIEWPORT_AND_SCISSORRECT_OBJECT_COUNT_PER_PIPELINE] = {};
  UINT viewportCount_ = 0;
  ComPtr<RenderTargetView> renderTargets_[D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT];
  ComPtr<DepthStencilView> depthStencil_;
  ComPtr<DepthStencilState> depthState_;
  UINT stencilRef_ = 0;

  CommandBatches batches_;
  HazardTracker hazards_;
  std::vector<VkWriteDescriptorSet> descriptorWrites_;
  std::vector<VkDescriptorImageInfo> imageInfos_;
  std::vector<VkDescriptorBufferInfo> bufferInfos_;
  std::unique_ptr<GraphicsPipelines> pipelines_;
};

}  // namespace d3d11vk
