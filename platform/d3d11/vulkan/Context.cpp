#include "platform/d3d11/vulkan/Context.h"

#include <algorithm>
#include <cstring>

#include "platform/d3d11/vulkan/GraphicsPipelines.h"

namespace d3d11vk {
namespace {

constexpr uint32_t kCommandsPerBatch = 4096;
constexpr size_t kMaxBatchesInFlight = 8;
constexpr VkDeviceSize kRingChunk = 1 << 20;
constexpr VkDeviceSize kRingKept = VkDeviceSize(96) << 20;
constexpr UINT kMapDoNotWait = 0x100000;

void GlobalBarrier(VkCommandBuffer cmd, VkPipelineStageFlags2 dstStage, VkAccessFlags2 dstAccess) {
  VkMemoryBarrier2 barrier{VK_STRUCTURE_TYPE_MEMORY_BARRIER_2};
  barrier.srcStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
  barrier.srcAccessMask = VK_ACCESS_2_MEMORY_WRITE_BIT;
  barrier.dstStageMask = dstStage;
  barrier.dstAccessMask = dstAccess;
  VkDependencyInfo dep{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
  dep.memoryBarrierCount = 1;
  dep.pMemoryBarriers = &barrier;
  vkCmdPipelineBarrier2(cmd, &dep);
}

}  // namespace

ImmediateContext::ImmediateContext(IUnknown& owner, std::shared_ptr<DeviceCore> core)
    : owner_(owner), core_(std::move(core)), pipelines_(std::make_unique<GraphicsPipelines>(*core_)) {
  reads_.reserve(64);
  writes_.reserve(16);
  descriptorWrites_.reserve(64);
  imageInfos_.reserve(64);
  bufferInfos_.reserve(64);
}

ImmediateContext::~ImmediateContext() {
  ClearState();
  vkDeviceWaitIdle(core_->device);
  if (current_) {
    vkEndCommandBuffer(current_->cmd);
    Reclaim(*current_);
    DestroyBatch(*current_);
  }
  for (auto& b : inFlight_) {
    Reclaim(*b);
    DestroyBatch(*b);
  }
  for (auto& b : spare_) DestroyBatch(*b);
}

HRESULT ImmediateContext::QueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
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

void ImmediateContext::SetSlots(ComPtr<Buffer>* slots, UINT start, UINT count, ID3D11Buffer* const* items) {
  for (UINT i = 0; i < count && start + i < kSlots; ++i)
    slots[start + i] = items ? static_cast<Buffer*>(items[i]) : nullptr;
}

template <class T, class I>
void ImmediateContext::SetSlots(ComPtr<T>* slots, UINT start, UINT count, I* const* items) {
  for (UINT i = 0; i < count && start + i < kSlots; ++i) slots[start + i] = items ? static_cast<T*>(items[i]) : nullptr;
}

template <class T, class I>
void ImmediateContext::GetSlots(const ComPtr<T>* slots, UINT start, UINT count, I** items) {
  if (!items) return;
  for (UINT i = 0; i < count; ++i) {
    T* p = start + i < kSlots ? slots[start + i].Get() : nullptr;
    if (p) p->AddRef();
    items[i] = p;
  }
}

template <class T, class I>
static void GetShader(const ComPtr<T>& shader, I** out, UINT* count) {
  if (count) *count = 0;
  if (!out) return;
  *out = shader.Get();
  if (*out) (*out)->AddRef();
}

void ImmediateContext::VSSetShader(ID3D11VertexShader* s, ID3D11ClassInstance* const*, UINT) {
  vertexShader_ = static_cast<VertexShader*>(s);
}
void ImmediateContext::VSSetConstantBuffers(UINT start, UINT count, ID3D11Buffer* const* b) {
  SetSlots(vs_.constantBuffers, start, count, b);
}
void ImmediateContext::VSSetShaderResources(UINT start, UINT count, ID3D11ShaderResourceView* const* v) {
  SetSlots(vs_.resources, start, count, v);
}
void ImmediateContext::VSSetSamplers(UINT start, UINT count, ID3D11SamplerState* const* s) {
  SetSlots(vs_.samplers, start, count, s);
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
  SetSlots(gs_.constantBuffers, start, count, b);
}
void ImmediateContext::GSSetShaderResources(UINT start, UINT count, ID3D11ShaderResourceView* const* v) {
  SetSlots(gs_.resources, start, count, v);
}
void ImmediateContext::GSSetSamplers(UINT start, UINT count, ID3D11SamplerState* const* s) {
  SetSlots(gs_.samplers, start, count, s);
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
  SetSlots(ps_.constantBuffers, start, count, b);
}
void ImmediateContext::PSSetShaderResources(UINT start, UINT count, ID3D11ShaderResourceView* const* v) {
  SetSlots(ps_.resources, start, count, v);
}
void ImmediateContext::PSSetSamplers(UINT start, UINT count, ID3D11SamplerState* const* s) {
  SetSlots(ps_.samplers, start, count, s);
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
  SetSlots(cs_.constantBuffers, start, count, b);
}
void ImmediateContext::CSSetShaderResources(UINT start, UINT count, ID3D11ShaderResourceView* const* v) {
  SetSlots(cs_.resources, start, count, v);
}
void ImmediateContext::CSSetUnorderedAccessViews(UINT start, UINT count, ID3D11UnorderedAccessView* const* v,
                                                 const UINT*) {
  SetSlots(uavs_, start, count, v);
}
void ImmediateContext::CSSetSamplers(UINT start, UINT count, ID3D11SamplerState* const* s) {
  SetSlots(cs_.samplers, start, count, s);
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
    for (UINT i = 0; i < *count; ++i) viewports[i] = i < viewportCount_ ? viewports_[i] : D3D11_VIEWPORT{};
  }
  *count = viewportCount_;
}
void ImmediateContext::OMSetRenderTargets(UINT count, ID3D11RenderTargetView* const* views,
                                          ID3D11DepthStencilView* depthStencil) {
  for (UINT i = 0; i < D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT; ++i)
    renderTargets_[i] = (views && i < count) ? static_cast<RenderTargetView*>(views[i]) : nullptr;
  depthStencil_ = static_cast<DepthStencilView*>(depthStencil);
}
void ImmediateContext::OMSetDepthStencilState(ID3D11DepthStencilState* state, UINT stencilRef) {
  depthState_ = static_cast<DepthStencilState*>(state);
  stencilRef_ = stencilRef;
}
void ImmediateContext::OMGetRenderTargets(UINT count, ID3D11RenderTargetView** views,
                                          ID3D11DepthStencilView** depthStencil) {
  if (views) GetSlots(renderTargets_, 0, std::min<UINT>(count, D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT), views);
  if (depthStencil) {
    *depthStencil = depthStencil_.Get();
    if (*depthStencil) (*depthStencil)->AddRef();
  }
}

void ImmediateContext::ClearState() {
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

// ---- batches ------------------------------------------------------------------

ImmediateContext::Batch& ImmediateContext::CurrentBatch() {
  if (current_) return *current_;
  // Recycle finished batches in submission order.
  while (!inFlight_.empty() && vkGetFenceStatus(core_->device, inFlight_.front()->fence) == VK_SUCCESS) {
    Reclaim(*inFlight_.front());
    spare_.push_back(std::move(inFlight_.front()));
    inFlight_.pop_front();
  }
  if (inFlight_.size() >= kMaxBatchesInFlight) WaitFor(inFlight_.front()->serial);
  if (!spare_.empty()) {
    current_ = std::move(spare_.back());
    spare_.pop_back();
    vkResetCommandPool(core_->device, current_->pool, 0);
  } else {
    current_ = std::make_unique<Batch>();
    VkCommandPoolCreateInfo pool{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
    pool.queueFamilyIndex = core_->queueFamily;
    vkCreateCommandPool(core_->device, &pool, nullptr, &current_->pool);
    VkCommandBufferAllocateInfo alloc{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
    alloc.commandPool = current_->pool;
    alloc.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    alloc.commandBufferCount = 1;
    vkAllocateCommandBuffers(core_->device, &alloc, &current_->cmd);
    VkFenceCreateInfo fence{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
    vkCreateFence(core_->device, &fence, nullptr, &current_->fence);
  }
  current_->serial = nextSerial_++;
  current_->commands = 0;
  VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  vkBeginCommandBuffer(current_->cmd, &begin);
  boundCompute_ = VK_NULL_HANDLE;
  return *current_;
}

void ImmediateContext::CountCommand() {
  if (++current_->commands >= kCommandsPerBatch) Submit(false);
}

void ImmediateContext::Submit(bool wait) {
  if (current_) {
    // Make every write of the batch visible to the host (mapped staging memory).
    GlobalBarrier(current_->cmd, VK_PIPELINE_STAGE_2_HOST_BIT, VK_ACCESS_2_HOST_READ_BIT);
    vkEndCommandBuffer(current_->cmd);
    VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO};
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &current_->cmd;
    vkResetFences(core_->device, 1, &current_->fence);
    VkResult r = core_->removed ? VK_ERROR_DEVICE_LOST : core_->Submit(submit, current_->fence);
    ++counters_.submits;
    if (r != VK_SUCCESS) {
      // Nothing will signal the fence: drop the batch.
      Reclaim(*current_);
      spare_.push_back(std::move(current_));
    } else {
      inFlight_.push_back(std::move(current_));
    }
  }
  if (wait && !inFlight_.empty()) WaitFor(inFlight_.back()->serial);
}

void ImmediateContext::WaitFor(uint64_t serial) {
  while (!inFlight_.empty() && inFlight_.front()->serial <= serial) {
    core_->Wait(inFlight_.front()->fence);
    Reclaim(*inFlight_.front());
    spare_.push_back(std::move(inFlight_.front()));
    inFlight_.pop_front();
  }
}

void ImmediateContext::Reclaim(Batch& batch) {
  for (ID3D11DeviceChild* o : batch.retained) o->Release();
  batch.retained.clear();
  // Reuse the ring's memory (fresh pages are slow to fault in), up to a cap so
  // that one huge upload does not pin memory in every batch.
  VkDeviceSize kept = 0;
  size_t keep = 0;
  while (keep < batch.ring.size() && kept + batch.ring[keep].allocation.size <= kRingKept)
    kept += batch.ring[keep++].allocation.size;
  keep = std::max<size_t>(keep, std::min<size_t>(batch.ring.size(), 1));
  while (batch.ring.size() > keep) {
    core_->FreeBuffer(batch.ring.back().allocation);
    batch.ring.pop_back();
  }
  for (RingChunk& c : batch.ring) c.used = 0;
  batch.ringChunk = 0;
}

void ImmediateContext::DestroyBatch(Batch& batch) {
  for (RingChunk& c : batch.ring) core_->FreeBuffer(c.allocation);
  batch.ring.clear();
  vkDestroyFence(core_->device, batch.fence, nullptr);
  vkDestroyCommandPool(core_->device, batch.pool, nullptr);
}

HRESULT ImmediateContext::Finish() {
  Submit(true);
  return core_->removed ? DXGI_ERROR_DEVICE_REMOVED : S_OK;
}

void ImmediateContext::Flush() { Submit(false); }

ImmediateContext::RingSpan ImmediateContext::AllocateRing(VkDeviceSize size, VkDeviceSize alignment) {
  Batch& b = *current_;
  for (;; ++b.ringChunk) {
    if (b.ringChunk == b.ring.size()) {
      RingChunk chunk;
      VkDeviceSize capacity = std::max(kRingChunk, size);
      if (core_->AllocateBuffer(capacity, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_SRC_BIT, true,
                                &chunk.allocation) != VK_SUCCESS)
        return {VK_NULL_HANDLE, 0, nullptr};
      b.ring.push_back(chunk);
    }
    RingChunk& c = b.ring[b.ringChunk];
    VkDeviceSize offset = (c.used + alignment - 1) / alignment * alignment;
    if (offset + size <= c.allocation.size) {
      c.used = offset + size;
      return {c.allocation.buffer, offset, c.allocation.mapped + offset};
    }
  }
}

// ---- hazards ------------------------------------------------------------------

void ImmediateContext::CommitAccess() {
  bool conflict = false;
  for (Tracked* t : reads_) conflict |= t->writeEpoch == epoch_;
  for (Tracked* t : writes_) conflict |= t->writeEpoch == epoch_ || t->readEpoch == epoch_;
  if (conflict) {
    GlobalBarrier(current_->cmd, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT,
                  VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT);
    ++epoch_;
    ++counters_.barriers;
  }
  for (Tracked* t : reads_) t->readEpoch = epoch_;
  for (Tracked* t : writes_) t->writeEpoch = epoch_;
  reads_.clear();
  writes_.clear();
}

// ---- descriptors --------------------------------------------------------------

void ImmediateContext::AddWrites(const ShaderInfo& info, const StageSlots& stage, bool compute) {
  const VkDeviceSize uniformAlign = core_->properties.limits.minUniformBufferOffsetAlignment;
  for (const ShaderBinding& b : info.bindings) {
    VkWriteDescriptorSet w{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    w.dstBinding = b.binding;
    w.descriptorCount = 1;
    w.descriptorType = b.type;
    switch (b.kind) {
      case SlotKind::ConstantBuffer: {
        Buffer* cb = stage.constantBuffers[b.slot].Get();
        VkDescriptorBufferInfo bi{VK_NULL_HANDLE, 0, VK_WHOLE_SIZE};
        if (cb) {
          // A block larger than the bound buffer reads zeros past its end.
          VkDeviceSize size = std::max<VkDeviceSize>(cb->Desc().ByteWidth, b.uniformSize);
          if (cb->ringBatch != current_->serial || cb->ringVersion != cb->version || size > cb->Shadow().size()) {
            RingSpan span = AllocateRing(size, uniformAlign);
            if (span.data) {
              std::memcpy(span.data, cb->Shadow().data(), cb->Shadow().size());
              if (size > cb->Shadow().size())
                std::memset(span.data + cb->Shadow().size(), 0, size - cb->Shadow().size());
              cb->ringBatch = size == cb->Shadow().size() ? current_->serial : 0;
              cb->ringVersion = cb->version;
              cb->ringBuffer = span.buffer;
              cb->ringOffset = span.offset;
            }
            bi = {span.buffer, span.offset, span.data ? size : VK_WHOLE_SIZE};
          } else {
            bi = {cb->ringBuffer, cb->ringOffset, size};
          }
        }
        bufferInfos_.push_back(bi);
        break;
      }
      case SlotKind::ShaderResource: {
        ShaderResourceView* v = stage.resources[b.slot].Get();
        if (v) {
          Reads(v->GetTexture());
          Retain(v);
        }
        imageInfos_.push_back({VK_NULL_HANDLE, v ? v->View() : VK_NULL_HANDLE, VK_IMAGE_LAYOUT_GENERAL});
        break;
      }
      case SlotKind::Sampler: {
        SamplerState* s = stage.samplers[b.slot].Get();
        if (s) Retain(s);
        imageInfos_.push_back({s ? s->sampler : core_->defaultSampler, VK_NULL_HANDLE, VK_IMAGE_LAYOUT_UNDEFINED});
        break;
      }
      case SlotKind::UnorderedAccess: {
        UnorderedAccessView* v = compute ? uavs_[b.slot].Get() : nullptr;
        if (v) {
          Writes(v->GetTexture());
          Retain(v);
        }
        imageInfos_.push_back({VK_NULL_HANDLE, v ? v->View() : VK_NULL_HANDLE, VK_IMAGE_LAYOUT_GENERAL});
        break;
      }
    }
    descriptorWrites_.push_back(w);
  }
}

void ImmediateContext::PushDescriptors(VkPipelineBindPoint point, VkPipelineLayout layout) {
  // Info pointers are resolved only now: the vectors no longer grow.
  size_t image = 0, buffer = 0;
  for (VkWriteDescriptorSet& w : descriptorWrites_) {
    if (w.descriptorType == VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER) {
      w.pBufferInfo = &bufferInfos_[buffer++];
    } else {
      w.pImageInfo = &imageInfos_[image++];
    }
  }
  if (!descriptorWrites_.empty())
    core_->cmdPushDescriptorSet(current_->cmd, point, layout, 0, static_cast<uint32_t>(descriptorWrites_.size()),
                                descriptorWrites_.data());
  descriptorWrites_.clear();
  imageInfos_.clear();
  bufferInfos_.clear();
}

// ---- work ---------------------------------------------------------------------

void ImmediateContext::Dispatch(UINT x, UINT y, UINT z) {
  ++counters_.dispatches;
  counters_.lastDispatchGroups[0] = x;
  counters_.lastDispatchGroups[1] = y;
  counters_.lastDispatchGroups[2] = z;
  ComputeShader* shader = computeShader_.Get();
  if (!Usable() || !shader || x == 0 || y == 0 || z == 0) return;
  CurrentBatch();
  AddWrites(shader->info, cs_, true);
  CommitAccess();
  Retain(shader);
  VkCommandBuffer cmd = current_->cmd;
  if (boundCompute_ != shader->pipeline) {
    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, shader->pipeline);
    boundCompute_ = shader->pipeline;
  }
  PushDescriptors(VK_PIPELINE_BIND_POINT_COMPUTE, shader->layout);
  vkCmdDispatch(cmd, x, y, z);
  CountCommand();
}

void ImmediateContext::ClearColor(Texture* texture, uint32_t mip, const VkClearColorValue& value) {
  CurrentBatch();
  Writes(texture);
  CommitAccess();
  Retain(texture);
  VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, mip, 1, 0, texture->Desc().ArraySize};
  vkCmdClearColorImage(current_->cmd, texture->Image(), VK_IMAGE_LAYOUT_GENERAL, &value, 1, &range);
  CountCommand();
}

void ImmediateContext::ClearRenderTargetView(ID3D11RenderTargetView* view, const FLOAT color[4]) {
  auto* v = static_cast<RenderTargetView*>(view);
  if (!Usable() || !v || !color) return;
  ClearColor(v->GetTexture(), v->Mip(), ClearValueFor(v->Format(), color));
}

void ImmediateContext::ClearUnorderedAccessViewFloat(ID3D11UnorderedAccessView* view, const FLOAT values[4]) {
  auto* v = static_cast<UnorderedAccessView*>(view);
  if (!Usable() || !v || !values) return;
  ClearColor(v->GetTexture(), v->Mip(), ClearValueFor(v->Format(), values));
}

void ImmediateContext::ClearDepthStencilView(ID3D11DepthStencilView* view, UINT flags, FLOAT depth, BYTE stencil) {
  auto* v = static_cast<DepthStencilView*>(view);
  if (!Usable() || !v) return;
  VkImageAspectFlags aspect = 0;
  if (flags & D3D11_CLEAR_DEPTH) aspect |= VK_IMAGE_ASPECT_DEPTH_BIT;
  if ((flags & D3D11_CLEAR_STENCIL) && HasStencil(v->VkFormatOf())) aspect |= VK_IMAGE_ASPECT_STENCIL_BIT;
  if (!aspect) return;
  Texture* t = v->GetTexture();
  CurrentBatch();
  Writes(t);
  CommitAccess();
  Retain(t);
  VkClearDepthStencilValue value{std::clamp(depth, 0.0f, 1.0f), stencil};
  VkImageSubresourceRange range{aspect, v->Mip(), 1, 0, 1};
  vkCmdClearDepthStencilImage(current_->cmd, t->Image(), VK_IMAGE_LAYOUT_GENERAL, &value, 1, &range);
  CountCommand();
}

// Copies between textures and staging textures, whole subresources or a box.
void ImmediateContext::CopyTextureRegion(Texture* dst, uint32_t dstSub, uint32_t x, uint32_t y, Texture* src,
                                         uint32_t srcSub, const D3D11_BOX* box) {
  const FormatInfo& f = src->Format();
  if (dst->Format().blockBytes != f.blockBytes || dst->Format().blockSize != f.blockSize) return;
  if (dstSub >= dst->Subresources() || srcSub >= src->Subresources()) return;
  uint32_t srcMip = srcSub % src->Desc().MipLevels, srcLayer = srcSub / src->Desc().MipLevels;
  uint32_t dstMip = dstSub % dst->Desc().MipLevels, dstLayer = dstSub / dst->Desc().MipLevels;
  uint32_t left = 0, top = 0, right = src->MipWidth(srcMip), bottom = src->MipHeight(srcMip);
  if (box) {
    if (box->front != 0 || box->back != 1) return;
    left = box->left;
    top = box->top;
    right = std::min(box->right, right);
    bottom = std::min(box->bottom, bottom);
  }
  if (left >= right || top >= bottom) return;
  uint32_t w = std::min(right - left, dst->MipWidth(dstMip) > x ? dst->MipWidth(dstMip) - x : 0);
  uint32_t h = std::min(bottom - top, dst->MipHeight(dstMip) > y ? dst->MipHeight(dstMip) - y : 0);
  if (w == 0 || h == 0) return;
  if (f.blockSize > 1 && ((left | top | x | y) % f.blockSize)) return;

  CurrentBatch();
  Reads(src);
  Writes(dst);
  CommitAccess();
  Retain(src);
  Retain(dst);
  VkCommandBuffer cmd = current_->cmd;
  if (!src->IsStaging() && !dst->IsStaging()) {
    VkImageCopy c{};
    c.srcSubresource = {src->Aspect(), srcMip, srcLayer, 1};
    c.srcOffset = {int32_t(left), int32_t(top), 0};
    c.dstSubresource = {dst->Aspect(), dstMip, dstLayer, 1};
    c.dstOffset = {int32_t(x), int32_t(y), 0};
    c.extent = {w, h, 1};
    vkCmdCopyImage(cmd, src->Image(), VK_IMAGE_LAYOUT_GENERAL, dst->Image(), VK_IMAGE_LAYOUT_GENERAL, 1, &c);
  } else if (dst->IsStaging() && src->IsStaging()) {
    uint32_t rowBytes = RowBytes(f, w);
    std::vector<VkBufferCopy> rows;
    for (uint32_t r = 0; r < BlockRows(f, h); ++r) {
      rows.push_back(
          {src->SubresourceOffset(srcSub) + VkDeviceSize(top / f.blockSize + r) * src->RowPitch(srcMip) +
               RowBytes(f, left),
           dst->SubresourceOffset(dstSub) + VkDeviceSize(y / f.blockSize + r) * dst->RowPitch(dstMip) + RowBytes(f, x),
           rowBytes});
    }
    vkCmdCopyBuffer(cmd, src->Staging().buffer, dst->Staging().buffer, uint32_t(rows.size()), rows.data());
  } else {
    Texture* staging = dst->IsStaging() ? dst : src;
    Texture* image = dst->IsStaging() ? src : dst;
    uint32_t stagingSub = dst->IsStaging() ? dstSub : srcSub;
    uint32_t stagingMip = stagingSub % staging->Desc().MipLevels;
    uint32_t bx = dst->IsStaging() ? x : left, by = dst->IsStaging() ? y : top;  // texel in the staging buffer
    VkBufferImageCopy c{};
    c.bufferOffset = staging->SubresourceOffset(stagingSub) +
                     VkDeviceSize(by / f.blockSize) * staging->RowPitch(stagingMip) + RowBytes(f, bx);
    c.bufferRowLength = staging->MipWidth(stagingMip);
    c.bufferImageHeight = staging->MipHeight(stagingMip);
    uint32_t imageSub = dst->IsStaging() ? srcSub : dstSub;
    c.imageSubresource = {image->Aspect(), imageSub % image->Desc().MipLevels, imageSub / image->Desc().MipLevels, 1};
    c.imageOffset =
        dst->IsStaging() ? VkOffset3D{int32_t(left), int32_t(top), 0} : VkOffset3D{int32_t(x), int32_t(y), 0};
    c.imageExtent = {w, h, 1};
    if (image->Aspect() == (VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT))
      c.imageSubresource.aspectMask = VK_IMAGE_ASPECT_DEPTH_BIT;  // one aspect per buffer copy
    if (dst->IsStaging()) {
      vkCmdCopyImageToBuffer(cmd, image->Image(), VK_IMAGE_LAYOUT_GENERAL, staging->Staging().buffer, 1, &c);
    } else {
      vkCmdCopyBufferToImage(cmd, staging->Staging().buffer, image->Image(), VK_IMAGE_LAYOUT_GENERAL, 1, &c);
    }
  }
  CountCommand();
}

void ImmediateContext::CopyResource(ID3D11Resource* destination, ID3D11Resource* source) {
  if (!Usable() || !destination || !source || destination == source) return;
  Texture* dt = AsTexture(destination);
  Texture* st = AsTexture(source);
  if (dt && st) {
    const auto &a = dt->Desc(), &b = st->Desc();
    if (a.Width != b.Width || a.Height != b.Height || a.MipLevels != b.MipLevels || a.ArraySize != b.ArraySize) return;
    for (uint32_t s = 0; s < dt->Subresources(); ++s) CopyTextureRegion(dt, s, 0, 0, st, s, nullptr);
    return;
  }
  Buffer* db = AsBuffer(destination);
  Buffer* sb = AsBuffer(source);
  if (!db || !sb || db->Desc().ByteWidth != sb->Desc().ByteWidth) return;
  if (db->IsConstant() && sb->IsConstant()) {
    db->Shadow() = sb->Shadow();
    ++db->version;
  } else if (!db->IsConstant() && !sb->IsConstant()) {
    CurrentBatch();
    Reads(sb);
    Writes(db);
    CommitAccess();
    Retain(sb);
    Retain(db);
    VkBufferCopy c{0, 0, db->Desc().ByteWidth};
    vkCmdCopyBuffer(current_->cmd, sb->Allocation().buffer, db->Allocation().buffer, 1, &c);
    CountCommand();
  }
}

void ImmediateContext::CopySubresourceRegion(ID3D11Resource* destination, UINT dstSub, UINT x, UINT y, UINT z,
                                             ID3D11Resource* source, UINT srcSub, const D3D11_BOX* box) {
  if (!Usable() || z != 0) return;
  Texture* dt = AsTexture(destination);
  Texture* st = AsTexture(source);
  if (dt && st) {
    CopyTextureRegion(dt, dstSub, x, y, st, srcSub, box);
    return;
  }
  Buffer* db = AsBuffer(destination);
  Buffer* sb = AsBuffer(source);
  if (!db || !sb || dstSub || srcSub) return;
  UINT left = box ? box->left : 0, right = box ? std::min(box->right, sb->Desc().ByteWidth) : sb->Desc().ByteWidth;
  if (left >= right || x >= db->Desc().ByteWidth) return;
  UINT size = std::min(right - left, db->Desc().ByteWidth - x);
  if (db->IsConstant() && sb->IsConstant()) {
    std::memmove(db->Shadow().data() + x, sb->Shadow().data() + left, size);
    ++db->version;
  } else if (!db->IsConstant() && !sb->IsConstant()) {
    CurrentBatch();
    Reads(sb);
    Writes(db);
    CommitAccess();
    Retain(sb);
    Retain(db);
    VkBufferCopy c{left, x, size};
    vkCmdCopyBuffer(current_->cmd, sb->Allocation().buffer, db->Allocation().buffer, 1, &c);
    CountCommand();
  }
}

void ImmediateContext::UpdateSubresource(ID3D11Resource* destination, UINT subresource, const D3D11_BOX* box,
                                         const void* data, UINT rowPitch, UINT) {
  if (!destination || !data) return;
  if (Buffer* b = AsBuffer(destination)) {
    UINT width = b->Desc().ByteWidth;
    UINT left = box ? box->left : 0, right = box ? std::min(box->right, width) : width;
    if (subresource != 0 || left >= right) return;
    if (b->IsConstant()) {
      // Later commands see the new contents, earlier ones already copied theirs.
      std::memcpy(b->Shadow().data() + left, data, right - left);
      ++b->version;
      return;
    }
    if (!Usable() || !b->Allocation().buffer || b->Desc().Usage == D3D11_USAGE_STAGING) return;
    CurrentBatch();
    RingSpan span = AllocateRing(right - left, 16);
    if (!span.data) return;
    std::memcpy(span.data, data, right - left);
    Writes(b);
    CommitAccess();
    Retain(b);
    VkBufferCopy c{span.offset, left, right - left};
    vkCmdCopyBuffer(current_->cmd, span.buffer, b->Allocation().buffer, 1, &c);
    CountCommand();
    return;
  }
  Texture* t = AsTexture(destination);
  if (!Usable() || !t || t->IsStaging() || subresource >= t->Subresources()) return;
  const FormatInfo& f = t->Format();
  uint32_t mip = subresource % t->Desc().MipLevels, layer = subresource / t->Desc().MipLevels;
  uint32_t left = 0, top = 0, right = t->MipWidth(mip), bottom = t->MipHeight(mip);
  if (box) {
    left = box->left;
    top = box->top;
    right = std::min(box->right, right);
    bottom = std::min(box->bottom, bottom);
    if (box->front != 0 || box->back != 1) return;
  }
  if (left >= right || top >= bottom) return;
  uint32_t rowBytes = RowBytes(f, right - left), rows = BlockRows(f, bottom - top);
  uint32_t pitch = rowPitch ? rowPitch : rowBytes;
  if (pitch < rowBytes) return;
  CurrentBatch();
  RingSpan span = AllocateRing(VkDeviceSize(rowBytes) * rows, 16);
  if (!span.data) return;
  const auto* src = static_cast<const uint8_t*>(data);
  if (pitch == rowBytes) {
    std::memcpy(span.data, src, size_t(rowBytes) * rows);
  } else {
    for (uint32_t r = 0; r < rows; ++r)
      std::memcpy(span.data + size_t(r) * rowBytes, src + size_t(r) * pitch, rowBytes);
  }
  Writes(t);
  CommitAccess();
  Retain(t);
  VkBufferImageCopy c{};
  c.bufferOffset = span.offset;
  c.imageSubresource = {t->Aspect() & ~VkImageAspectFlags(VK_IMAGE_ASPECT_STENCIL_BIT), mip, layer, 1};
  c.imageOffset = {int32_t(left), int32_t(top), 0};
  c.imageExtent = {right - left, bottom - top, 1};
  vkCmdCopyBufferToImage(current_->cmd, span.buffer, t->Image(), VK_IMAGE_LAYOUT_GENERAL, 1, &c);
  CountCommand();
}

HRESULT ImmediateContext::Map(ID3D11Resource* resource, UINT subresource, D3D11_MAP type, UINT flags,
                              D3D11_MAPPED_SUBRESOURCE* mapped) {
  if (!resource || !mapped) return E_INVALIDARG;
  *mapped = {};
  Tracked* tracked = nullptr;
  uint8_t* base = nullptr;
  UINT rowPitch = 0, depthPitch = 0, cpu = 0;
  if (Buffer* b = AsBuffer(resource)) {
    if (subresource != 0) return E_INVALIDARG;
    if (b->IsConstant()) {
      // Dynamic constant buffers map their shadow: each use copies it, so discarding is free.
      if (b->Desc().Usage != D3D11_USAGE_DYNAMIC || (type != D3D11_MAP_WRITE_DISCARD && type != D3D11_MAP_WRITE))
        return E_INVALIDARG;
      ++b->version;
      mapped->pData = b->Shadow().data();
      mapped->RowPitch = mapped->DepthPitch = b->Desc().ByteWidth;
      return S_OK;
    }
    if (b->Desc().Usage != D3D11_USAGE_STAGING) return E_INVALIDARG;
    tracked = b;
    base = b->Allocation().mapped;
    rowPitch = depthPitch = b->Desc().ByteWidth;
    cpu = b->Desc().CPUAccessFlags;
  } else if (Texture* t = AsTexture(resource)) {
    if (!t->IsStaging() || subresource >= t->Subresources()) return E_INVALIDARG;
    uint32_t mip = subresource % t->Desc().MipLevels;
    tracked = t;
    base = t->Staging().mapped + t->SubresourceOffset(subresource);
    rowPitch = t->RowPitch(mip);
    depthPitch = rowPitch * BlockRows(t->Format(), t->MipHeight(mip));
    cpu = t->Desc().CPUAccessFlags;
  } else {
    return E_INVALIDARG;
  }
  bool wantsRead = type == D3D11_MAP_READ || type == D3D11_MAP_READ_WRITE;
  bool wantsWrite = type != D3D11_MAP_READ;
  if ((wantsRead && !(cpu & D3D11_CPU_ACCESS_READ)) || (wantsWrite && !(cpu & D3D11_CPU_ACCESS_WRITE)))
    return E_INVALIDARG;
  // Wait for the GPU work that uses the resource.
  uint64_t serial = tracked->batchSerial;
  bool pending =
      (current_ && serial == current_->serial) || (!inFlight_.empty() && serial >= inFlight_.front()->serial);
  if (pending) {
    if (flags & kMapDoNotWait) {
      if (current_ && serial == current_->serial) Submit(false);
      return DXGI_ERROR_WAS_STILL_DRAWING;
    }
    if (current_ && serial == current_->serial) Submit(false);
    WaitFor(serial);
  }
  if (core_->removed) return DXGI_ERROR_DEVICE_REMOVED;
  mapped->pData = base;
  mapped->RowPitch = rowPitch;
  mapped->DepthPitch = depthPitch;
  return S_OK;
}

void ImmediateContext::Unmap(ID3D11Resource*, UINT) {
  // Host-visible memory is coherent; writes reach the GPU with the next submission.
}

void ImmediateContext::RecordReadback(Texture* source, const BufferAllocation& destination) {
  if (!Usable()) return;
  CurrentBatch();
  Reads(source);
  CommitAccess();
  Retain(source);
  VkBufferImageCopy c{};
  c.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  c.imageExtent = {source->Desc().Width, source->Desc().Height, 1};
  vkCmdCopyImageToBuffer(current_->cmd, source->Image(), VK_IMAGE_LAYOUT_GENERAL, destination.buffer, 1, &c);
  CountCommand();
}

}  // namespace d3d11vk
