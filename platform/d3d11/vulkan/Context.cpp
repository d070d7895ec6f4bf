/*
 * Keeps the immediate context's D3D11 bindings and controls the context's lifetime. The Set calls
 * store objects in fixed arrays of ComPtr and clip anything past the layer's slot counts, with a
 * message saying so. The Get calls hand out added references, and null or zero for slots out of
 * range. Finish and Flush go to the batch chain. Counters joins the context's own counts with the
 * chain's submits and the hazard tracker's barriers. On destruction the bindings are dropped
 * first. Then the submitted work goes to the background reaper if the device was removed, or the
 * core waits until idle.
 */
#include "platform/d3d11/vulkan/Context.h"

// The D3D11 state of the immediate context: what is bound to each slot, and
// the getters. The commands that use the state are in ContextCommands.cpp,
// ContextDescriptors.cpp and ContextDraw.cpp.
#include <algorithm>
#include <string>

#include "platform/d3d11/vulkan/AbandonedWork.h"
#include "platform/d3d11/vulkan/GraphicsPipelines.h"
#include "platform/d3d11/vulkan/LayerMessages.h"

namespace d3d11vk {

// batches_ and pipelines_ dereference core_ after it has been moved in, so core_ must be declared
// before both members.
ImmediateContext::ImmediateContext(IUnknown& owner, std::shared_ptr<DeviceCore> core)
    : owner_(owner), core_(std::move(core)), batches_(*core_), pipelines_(std::make_unique<GraphicsPipelines>(*core_)) {
  // The vectors for descriptor updates start with room for 64 entries, so a usual update does not
  // reallocate.
  descriptorWrites_.reserve(64);
  imageInfos_.reserve(64);
  bufferInfos_.reserve(64);
}

ImmediateContext::~ImmediateContext() {
  // ClearState releases every bound object before the batches or the core are touched.
  ClearState();
  if (core_->removed) {
    // Whoever lets go of an abandoned device must not wait for the passes
    // still on its queue: they end, and their objects go, on the layer's side.
    std::deque<std::unique_ptr<CommandBatch>> submitted = batches_.TakeSubmitted();
    // The handed-over work holds a shared_ptr to the core, so the core outlives the reaper's wait.
    // When nothing was submitted, the pipelines are simply destroyed with the context.
    if (!submitted.empty()) HandOverAbandoned({core_, std::move(pipelines_), std::move(submitted)});
    return;
  }
  // The pipelines go before the batches that may still use them.
  core_->WaitIdle();
}

HRESULT ImmediateContext::QueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  // Four IIDs are answered, all with the same ID3D11DeviceContext1 pointer and one added
  // reference. Any other IID gets E_NOINTERFACE with a null result.
  if (riid == IUnknown::iid || riid == ID3D11DeviceChild::iid || riid == ID3D11DeviceContext::iid ||
      riid == ID3D11DeviceContext1::iid) {
    *object = static_cast<ID3D11DeviceContext1*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

void ImmediateContext::GetDevice(ID3D11Device** device) {
  if (device) *device = OwnerOf(*core_);
}

// ---- slots --------------------------------------------------------------------

namespace {

void ReportSlotsBeyond(const char* call, UINT start, UINT count, UINT slots) {
  // Example: start 14, count 4 and 16 slots give "slots 16 to 17". The max covers a start that is
  // already past the end: start 20, count 2 gives "slots 20 to 21".
  ReportIgnored(call, "slots " + std::to_string(std::max(start, slots)) + " to " + std::to_string(start + count - 1) +
                          " lie beyond the " + std::to_string(slots) + " slots of the layer");
}

}  // namespace

template <class T, class I>
void ImmediateContext::SetSlots(const char* call, ComPtr<T>* slots, UINT start, UINT count, I* const* items) {
  // An empty call reports nothing. The loop stores only the items that fit, leaves the other slots
  // untouched, and a null array clears the slots in range.
  if (count > 0 && start + count > kSlots) ReportSlotsBeyond(call, start, count, kSlots);
  for (UINT i = 0; i < count && start + i < kSlots; ++i) slots[start + i] = items ? static_cast<T*>(items[i]) : nullptr;
}

template <class T, class I>
void ImmediateContext::GetSlots(const ComPtr<T>* slots, UINT start, UINT count, I** items) {
  if (!items) return;
  for (UINT i = 0; i < count; ++i) {
    // Slots past kSlots come back null. Each object handed out gets an AddRef, which the caller is
    // to release as COM requires.
    T* p = start + i < kSlots ? slots[start + i].Get() : nullptr;
    if (p) p->AddRef();
    items[i] = p;
  }
}

template <class T, class I>
static void GetShader(const ComPtr<T>& shader, I** out, UINT* count) {
  // The class-instance count is always reported as zero, since the Set calls ignore class
  // instances.
  if (count) *count = 0;
  if (!out) return;
  *out = shader.Get();
  if (*out) (*out)->AddRef();
}

void ImmediateContext::VSSetShader(ID3D11VertexShader* s, ID3D11ClassInstance* const*, UINT) {
  // The class-instance array and its count are ignored; only the shader is kept.
  vertexShader_ = static_cast<VertexShader*>(s);
}
void ImmediateContext::VSSetConstantBuffers(UINT start, UINT count, ID3D11Buffer* const* b) {
  SetSlots("ID3D11DeviceContext::VSSetConstantBuffers", vs_.constantBuffers, start, count, b);
}
void ImmediateContext::VSSetShaderResources(UINT start, UINT count, ID3D11ShaderResourceView* const* v) {
  SetSlots("ID3D11DeviceContext::VSSetShaderResources", vs_.resources, start, count, v);
}
void ImmediateContext::VSSetSamplers(UINT start, UINT count, ID3D11SamplerState* const* s) {
  SetSlots("ID3D11DeviceContext::VSSetSamplers", vs_.samplers, start, count, s);
}
void ImmediateContext::VSGetShader(ID3D11VertexShader** s, ID3D11ClassInstance**, UINT* count) {
  GetShader(vertexShader_, s, count);
}
void ImmediateContext::VSGetConstantBuffers(UINT start, UINT count, ID3D11Buffer** b) {
  GetSlots(vs_.constantBuffers, start, count, b);
}
void ImmediateContext::GSSetShader(ID3D11GeometryShader* s, ID3D11ClassInstance* const*, UINT) {
  geometryShader_ = static_cast<GeometryShader*>(s);
}
void ImmediateContext::GSSetConstantBuffers(UINT start, UINT count, ID3D11Buffer* const* b) {
  SetSlots("ID3D11DeviceContext::GSSetConstantBuffers", gs_.constantBuffers, start, count, b);
}
void ImmediateContext::GSSetShaderResources(UINT start, UINT count, ID3D11ShaderResourceView* const* v) {
  SetSlots("ID3D11DeviceContext::GSSetShaderResources", gs_.resources, start, count, v);
}
void ImmediateContext::GSSetSamplers(UINT start, UINT count, ID3D11SamplerState* const* s) {
  SetSlots("ID3D11DeviceContext::GSSetSamplers", gs_.samplers, start, count, s);
}
void ImmediateContext::GSGetShader(ID3D11GeometryShader** s, ID3D11ClassInstance**, UINT* count) {
  GetShader(geometryShader_, s, count);
}
void ImmediateContext::GSGetConstantBuffers(UINT start, UINT count, ID3D11Buffer** b) {
  GetSlots(gs_.constantBuffers, start, count, b);
}
void ImmediateContext::PSSetShader(ID3D11PixelShader* s, ID3D11ClassInstance* const*, UINT) {
  pixelShader_ = static_cast<PixelShader*>(s);
}
void ImmediateContext::PSSetConstantBuffers(UINT start, UINT count, ID3D11Buffer* const* b) {
  SetSlots("ID3D11DeviceContext::PSSetConstantBuffers", ps_.constantBuffers, start, count, b);
}
void ImmediateContext::PSSetShaderResources(UINT start, UINT count, ID3D11ShaderResourceView* const* v) {
  SetSlots("ID3D11DeviceContext::PSSetShaderResources", ps_.resources, start, count, v);
}
void ImmediateContext::PSSetSamplers(UINT start, UINT count, ID3D11SamplerState* const* s) {
  SetSlots("ID3D11DeviceContext::PSSetSamplers", ps_.samplers, start, count, s);
}
void ImmediateContext::PSGetShader(ID3D11PixelShader** s, ID3D11ClassInstance**, UINT* count) {
  GetShader(pixelShader_, s, count);
}
void ImmediateContext::PSGetConstantBuffers(UINT start, UINT count, ID3D11Buffer** b) {
  GetSlots(ps_.constantBuffers, start, count, b);
}
void ImmediateContext::PSGetShaderResources(UINT start, UINT count, ID3D11ShaderResourceView** v) {
  GetSlots(ps_.resources, start, count, v);
}
void ImmediateContext::PSGetSamplers(UINT start, UINT count, ID3D11SamplerState** s) {
  GetSlots(ps_.samplers, start, count, s);
}
void ImmediateContext::CSSetShader(ID3D11ComputeShader* s, ID3D11ClassInstance* const*, UINT) {
  computeShader_ = static_cast<ComputeShader*>(s);
}
void ImmediateContext::CSSetConstantBuffers(UINT start, UINT count, ID3D11Buffer* const* b) {
  SetSlots("ID3D11DeviceContext::CSSetConstantBuffers", cs_.constantBuffers, start, count, b);
}
void ImmediateContext::CSSetShaderResources(UINT start, UINT count, ID3D11ShaderResourceView* const* v) {
  SetSlots("ID3D11DeviceContext::CSSetShaderResources", cs_.resources, start, count, v);
}
void ImmediateContext::CSSetUnorderedAccessViews(UINT start, UINT count, ID3D11UnorderedAccessView* const* v,
                                                 const UINT*) {
  // The initial UAV counts are ignored, and the views go into one array, uavs_, that only the
  // compute stage sets.
  SetSlots("ID3D11DeviceContext::CSSetUnorderedAccessViews", uavs_, start, count, v);
}
void ImmediateContext::CSSetSamplers(UINT start, UINT count, ID3D11SamplerState* const* s) {
  SetSlots("ID3D11DeviceContext::CSSetSamplers", cs_.samplers, start, count, s);
}
void ImmediateContext::CSGetShader(ID3D11ComputeShader** s, ID3D11ClassInstance**, UINT* count) {
  GetShader(computeShader_, s, count);
}
void ImmediateContext::CSGetConstantBuffers(UINT start, UINT count, ID3D11Buffer** b) {
  GetSlots(cs_.constantBuffers, start, count, b);
}
void ImmediateContext::CSGetShaderResources(UINT start, UINT count, ID3D11ShaderResourceView** v) {
  GetSlots(cs_.resources, start, count, v);
}
void ImmediateContext::CSGetUnorderedAccessViews(UINT start, UINT count, ID3D11UnorderedAccessView** v) {
  GetSlots(uavs_, start, count, v);
}
void ImmediateContext::CSGetSamplers(UINT start, UINT count, ID3D11SamplerState** s) {
  GetSlots(cs_.samplers, start, count, s);
}

void ImmediateContext::IASetInputLayout(ID3D11InputLayout* layout) { inputLayout_ = static_cast<InputLayout*>(layout); }
void ImmediateContext::IASetVertexBuffers(UINT start, UINT count, ID3D11Buffer* const* buffers, const UINT* strides,
                                          const UINT* offsets) {
  if (count > 0 && start + count > kVertexSlots)
    ReportSlotsBeyond("ID3D11DeviceContext::IASetVertexBuffers", start, count, kVertexSlots);
  // Null stride or offset arrays store zeros, and a null buffer array clears the buffers in range.
  for (UINT i = 0; i < count && start + i < kVertexSlots; ++i) {
    vertexBuffers_[start + i] = buffers ? static_cast<Buffer*>(buffers[i]) : nullptr;
    strides_[start + i] = strides ? strides[i] : 0;
    offsets_[start + i] = offsets ? offsets[i] : 0;
  }
}
void ImmediateContext::IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY topology) { topology_ = topology; }
void ImmediateContext::IAGetInputLayout(ID3D11InputLayout** layout) {
  if (!layout) return;
  *layout = inputLayout_.Get();
  if (*layout) (*layout)->AddRef();
}
void ImmediateContext::IAGetVertexBuffers(UINT start, UINT count, ID3D11Buffer** buffers, UINT* strides,
                                          UINT* offsets) {
  for (UINT i = 0; i < count; ++i) {
    // Slots past kVertexSlots come back as a null buffer with zero stride and offset.
    bool in = start + i < kVertexSlots;
    if (buffers) {
      buffers[i] = in ? vertexBuffers_[start + i].Get() : nullptr;
      if (buffers[i]) buffers[i]->AddRef();
    }
    if (strides) strides[i] = in ? strides_[start + i] : 0;
    if (offsets) offsets[i] = in ? offsets_[start + i] : 0;
  }
}
void ImmediateContext::IAGetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY* topology) {
  if (topology) *topology = topology_;
}
void ImmediateContext::RSSetState(ID3D11RasterizerState* state) { rasterizer_ = static_cast<RasterizerState*>(state); }
void ImmediateContext::RSSetViewports(UINT count, const D3D11_VIEWPORT* viewports) {
  if (count > D3D11_VIEWPORT_AND_SCISSORRECT_OBJECT_COUNT_PER_PIPELINE)
    ReportSlotsBeyond("ID3D11DeviceContext::RSSetViewports", 0, count,
                      D3D11_VIEWPORT_AND_SCISSORRECT_OBJECT_COUNT_PER_PIPELINE);
  // The count is clipped to the per-pipeline maximum. A null array sets zero viewports, whatever
  // the count.
  viewportCount_ = std::min<UINT>(count, D3D11_VIEWPORT_AND_SCISSORRECT_OBJECT_COUNT_PER_PIPELINE);
  if (!viewports) viewportCount_ = 0;
  for (UINT i = 0; i < viewportCount_; ++i) viewports_[i] = viewports[i];
}
void ImmediateContext::RSGetState(ID3D11RasterizerState** state) {
  if (!state) return;
  *state = rasterizer_.Get();
  if (*state) (*state)->AddRef();
}
void ImmediateContext::RSGetViewports(UINT* count, D3D11_VIEWPORT* viewports) {
  if (!count) return;
  if (viewports) {
    // *count is read as the size of the caller's array and then set to the stored count. Example:
    // with 2 stored and 4 asked for, entries 2 and 3 are zeroed and *count becomes 2.
    for (UINT i = 0; i < *count; ++i) viewports[i] = i < viewportCount_ ? viewports_[i] : D3D11_VIEWPORT{};
  }
  *count = viewportCount_;
}
void ImmediateContext::OMSetRenderTargets(UINT count, ID3D11RenderTargetView* const* views,
                                          ID3D11DepthStencilView* depthStencil) {
  if (count > D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT)
    ReportSlotsBeyond("ID3D11DeviceContext::OMSetRenderTargets", 0, count, D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT);
  // Unlike SetSlots, every render-target slot is rewritten. Example: binding 1 view after 3 leaves
  // slots 1 and up null.
  for (UINT i = 0; i < D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT; ++i)
    renderTargets_[i] = (views && i < count) ? static_cast<RenderTargetView*>(views[i]) : nullptr;
  // The depth-stencil view is replaced on every call, and a null view unbinds it.
  depthStencil_ = static_cast<DepthStencilView*>(depthStencil);
}
void ImmediateContext::OMSetDepthStencilState(ID3D11DepthStencilState* state, UINT stencilRef) {
  depthState_ = static_cast<DepthStencilState*>(state);
  stencilRef_ = stencilRef;
}
void ImmediateContext::OMGetRenderTargets(UINT count, ID3D11RenderTargetView** views,
                                          ID3D11DepthStencilView** depthStencil) {
  // The count is clipped, so a caller asking for more slots than exist gets only the real ones.
  // The rest of its array is left unwritten.
  if (views) GetSlots(renderTargets_, 0, std::min<UINT>(count, D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT), views);
  if (depthStencil) {
    *depthStencil = depthStencil_.Get();
    if (*depthStencil) (*depthStencil)->AddRef();
  }
}

void ImmediateContext::ClearState() {
  // Assigning a fresh StageSlots drops every constant buffer, resource and sampler of the stage at
  // once.
  for (StageSlots* s : {&vs_, &gs_, &ps_, &cs_}) *s = StageSlots{};
  for (auto& u : uavs_) u = nullptr;
  vertexShader_ = nullptr;
  geometryShader_ = nullptr;
  pixelShader_ = nullptr;
  computeShader_ = nullptr;
  inputLayout_ = nullptr;
  for (UINT i = 0; i < kVertexSlots; ++i) {
    vertexBuffers_[i] = nullptr;
    strides_[i] = offsets_[i] = 0;
  }
  topology_ = D3D11_PRIMITIVE_TOPOLOGY_UNDEFINED;
  rasterizer_ = nullptr;
  viewportCount_ = 0;
  for (auto& r : renderTargets_) r = nullptr;
  depthStencil_ = nullptr;
  depthState_ = nullptr;
  stencilRef_ = 0;
}

// ---- submission -----------------------------------------------------------------

HRESULT ImmediateContext::Finish() {
  // Submits and waits for every batch. On a removed device the caller gets
  // DXGI_ERROR_DEVICE_REMOVED, so abandoned work shows up as a lost device.
  batches_.Submit(true);
  return core_->removed ? DXGI_ERROR_DEVICE_REMOVED : S_OK;
}

// Submits the batch being recorded without waiting; nothing happens when none is recording.
void ImmediateContext::Flush() { batches_.Submit(false); }

d3d11test::ContextCounters ImmediateContext::Counters() const {
  // The draw and dispatch counts come from counters_. Submits and barriers are read from the chain
  // and the hazard tracker on every call.
  d3d11test::ContextCounters c = counters_;
  c.submits = batches_.Submits();
  c.barriers = hazards_.Barriers();
  return c;
}

}  // namespace d3d11vk
