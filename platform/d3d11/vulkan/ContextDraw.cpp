// Draw: dynamic rendering with a cached pipeline per state combination.
#include <algorithm>

#include "platform/d3d11/vulkan/Context.h"
#include "platform/d3d11/vulkan/GraphicsPipelines.h"
#include "platform/d3d11/vulkan/LayerMessages.h"

namespace d3d11vk {

// Validates the bound state, builds a key that picks a cached pipeline, then records one
// dynamic-rendering pass with a single draw. The draws counter rises on every call, even an
// ignored one. recordedPasses rises only once a command record was obtained.
void ImmediateContext::Draw(UINT vertexCount, UINT startVertex) {
  constexpr const char* kCall = "ID3D11DeviceContext::Draw";
  ++counters_.draws;
  VkPrimitiveTopology topology = TopologyOf(topology_);
  // These two cases return silently. Each check below reports why the draw was skipped.
  if (!Usable() || vertexCount == 0) return;  // no vertices: nothing to draw
  if (!vertexShader_) return ReportIgnored(kCall, "no vertex shader is bound");
  if (topology == VK_PRIMITIVE_TOPOLOGY_MAX_ENUM) return ReportIgnored(kCall, "no primitive topology is set");
  if (viewportCount_ == 0) return ReportIgnored(kCall, "no viewport is set");
  // Only the first viewport is used, both for this check and for the viewport set below.
  if (viewports_[0].Width <= 0.0f || viewports_[0].Height <= 0.0f) return ReportIgnored(kCall, "the viewport is empty");

  GraphicsKey key;
  // UINT32_MAX stays only when no attachment is bound. Otherwise the render area is the smallest
  // size among the attachments. Example: a 1920×1080 target with a 1280×720 depth view gives
  // 1280×720.
  uint32_t width = UINT32_MAX, height = UINT32_MAX;
  for (UINT i = 0; i < D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT; ++i) {
    RenderTargetView* v = renderTargets_[i].Get();
    key.colors[i] = v ? v->VkFormatOf() : VK_FORMAT_UNDEFINED;
    if (!v) continue;
    // colorCount is the highest bound slot plus one. Example: targets in slots 0 and 2 give 3,
    // with slot 1 keyed as VK_FORMAT_UNDEFINED and given a null view.
    key.colorCount = i + 1;
    width = std::min(width, v->Width());
    height = std::min(height, v->Height());
  }
  DepthStencilView* dsv = depthStencil_.Get();
  if (dsv) {
    key.depth = dsv->VkFormatOf();
    width = std::min(width, dsv->Width());
    height = std::min(height, dsv->Height());
  }
  if (width == UINT32_MAX) return ReportIgnored(kCall, "no render target or depth-stencil view is bound");
  key.vs = vertexShader_->serial;
  key.gs = geometryShader_ ? geometryShader_->serial : 0;
  key.ps = pixelShader_ ? pixelShader_->serial : 0;
  key.inputLayout = inputLayout_ ? inputLayout_->serial : 0;
  key.rasterizer = rasterizer_ ? rasterizer_->serial : 0;
  // The depth-stencil state enters the key and the pipeline only when a depth view is bound, so
  // the same state with no depth view does not split the cache.
  key.depthState = depthState_ && dsv ? depthState_->serial : 0;
  key.topologyClass = TopologyClassOf(topology);
  const GraphicsPipeline* pipeline =
      pipelines_->Get(key, {vertexShader_.Get(), geometryShader_.Get(), pixelShader_.Get(), inputLayout_.Get(),
                            rasterizer_.Get(), dsv ? depthState_.Get() : nullptr});
  if (!pipeline)
    return ReportIgnored(kCall,
                         "no pipeline for the bound shaders and input layout (unfed vertex inputs or too "
                         "many bindings)");

  CommandRecord record = Record();
  if (!record) return;
  ++counters_.recordedPasses;
  // All stages add to one set of writes, which is pushed once after the pipeline is bound.
  AddWrites(record, vertexShader_->info, vs_, false);
  if (geometryShader_) AddWrites(record, geometryShader_->info, gs_, false);
  if (pixelShader_) AddWrites(record, pixelShader_->info, ps_, false);
  VkBuffer buffers[kVertexSlots];
  VkDeviceSize offsets[kVertexSlots];
  VkDeviceSize strides[kVertexSlots];
  uint32_t slotCount = 0;
  if (inputLayout_) {
    // Binds as many vertex slots as the highest slot the input layout uses, plus one. Example:
    // elements in slots 0 and 3 bind slots 0 to 3.
    for (const InputLayout::Element& e : inputLayout_->elements) slotCount = std::max(slotCount, e.slot + 1);
  }
  for (uint32_t i = 0; i < slotCount; ++i) {
    Buffer* b = vertexBuffers_[i].Get();
    // A missing buffer, a staging buffer or one with no Vulkan buffer is bound as a null handle
    // with offset 0. Its stride is still passed.
    bool usable = b && b->Allocation().buffer && b->Desc().Usage != D3D11_USAGE_STAGING;
    buffers[i] = usable ? b->Allocation().buffer : VK_NULL_HANDLE;
    offsets[i] = usable ? offsets_[i] : 0;
    strides[i] = strides_[i];
    if (usable) record.Reads(b).Retain(b);
  }
  VkRenderingAttachmentInfo colors[D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT];
  for (uint32_t i = 0; i < key.colorCount; ++i) {
    colors[i] = {VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
    RenderTargetView* v = renderTargets_[i].Get();
    colors[i].imageView = v ? v->View() : VK_NULL_HANDLE;
    colors[i].imageLayout = VK_IMAGE_LAYOUT_GENERAL;
    colors[i].loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
    colors[i].storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    if (v) record.Writes(v->GetTexture()).Retain(v);
  }
  VkRenderingAttachmentInfo depth{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
  if (dsv) {
    depth.imageView = dsv->View();
    depth.imageLayout = VK_IMAGE_LAYOUT_GENERAL;
    depth.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
    depth.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    record.Writes(dsv->GetTexture()).Retain(dsv);
  }
  record.Retain(vertexShader_.Get()).Retain(geometryShader_.Get()).Retain(pixelShader_.Get());
  // Reads, writes and retained objects are all registered before Commit. The Vulkan commands
  // follow on the returned command buffer.
  VkCommandBuffer cmd = record.Commit();

  VkRenderingInfo rendering{VK_STRUCTURE_TYPE_RENDERING_INFO};
  rendering.renderArea = {{0, 0}, {width, height}};
  rendering.layerCount = 1;
  rendering.colorAttachmentCount = key.colorCount;
  rendering.pColorAttachments = colors;
  rendering.pDepthAttachment = dsv ? &depth : nullptr;
  // The depth attachment also serves as the stencil attachment, but only when its format has
  // stencil.
  rendering.pStencilAttachment = dsv && HasStencil(key.depth) ? &depth : nullptr;
  vkCmdBeginRendering(cmd, &rendering);
  vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline->pipeline);
  // A negative height keeps D3D's convention: clip y = +1 is the top row.
  const D3D11_VIEWPORT& vp = viewports_[0];
  // Example: TopLeftY 0 and Height 600 give y = 600 and height = -600, which flips rows so D3D's
  // top row stays on top.
  VkViewport viewport{vp.TopLeftX, vp.TopLeftY + vp.Height, vp.Width, -vp.Height, vp.MinDepth, vp.MaxDepth};
  vkCmdSetViewport(cmd, 0, 1, &viewport);
  // The scissor covers the whole render area.
  VkRect2D scissor{{0, 0}, {width, height}};
  vkCmdSetScissor(cmd, 0, 1, &scissor);
  vkCmdSetPrimitiveTopology(cmd, topology);
  vkCmdSetStencilReference(cmd, VK_STENCIL_FACE_FRONT_AND_BACK, stencilRef_);
  if (slotCount) vkCmdBindVertexBuffers2(cmd, 0, slotCount, buffers, offsets, nullptr, strides);
  // Pushed after the pipeline bind and against that pipeline's layout, which defines set 0.
  PushDescriptors(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline->layout);
  vkCmdDraw(cmd, vertexCount, 1, startVertex, 0);
  vkCmdEndRendering(cmd);
}

}  // namespace d3d11vk
