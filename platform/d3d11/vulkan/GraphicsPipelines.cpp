/*
 * Builds Vulkan graphics pipelines from D3D11 shader and state objects and caches them by
 * GraphicsKey: object serials, attachment formats and topology class. On a miss, Get runs Build
 * under a mutex with the GraphicsState. That state's objects must be the ones the key's serials
 * name, because Build reads only the state while the cache compares only the key. Pipelines use
 * dynamic rendering and push descriptors. Viewport, scissor, exact topology, vertex strides and
 * stencil reference stay dynamic, so they can change per draw without a new pipeline.
 */
#include "platform/d3d11/vulkan/GraphicsPipelines.h"

#include <cstring>

namespace d3d11vk {
namespace {

// Both enumerations count in the same order, D3D's from 1.
VkCompareOp CompareOf(D3D11_COMPARISON_FUNC f) {
  // D3D's NEVER (1) to ALWAYS (8) shift down by one onto Vulkan's NEVER (0) to ALWAYS (7): LESS,
  // which is 2, becomes VK_COMPARE_OP_LESS, which is 1. Values outside the range compare ALWAYS.
  return f >= D3D11_COMPARISON_NEVER && f <= D3D11_COMPARISON_ALWAYS ? VkCompareOp(f - 1) : VK_COMPARE_OP_ALWAYS;
}
// The same shift applies to the eight stencil operations, with KEEP (1) becoming
// VK_STENCIL_OP_KEEP (0); any other value keeps.
VkStencilOp StencilOf(D3D11_STENCIL_OP op) { return op >= 1 && op <= 8 ? VkStencilOp(op - 1) : VK_STENCIL_OP_KEEP; }

// D3D has one read mask and one write mask shared by both faces; the reference stays zero because
// it is dynamic state.
VkStencilOpState StencilState(const D3D11_DEPTH_STENCILOP_DESC& d, const D3D11_DEPTH_STENCIL_DESC& all) {
  VkStencilOpState s{};
  s.failOp = StencilOf(d.StencilFailOp);
  s.passOp = StencilOf(d.StencilPassOp);
  s.depthFailOp = StencilOf(d.StencilDepthFailOp);
  s.compareOp = CompareOf(d.StencilFunc);
  s.compareMask = all.StencilReadMask;
  s.writeMask = all.StencilWriteMask;
  return s;
}

VkFormat VertexFormatOf(const InputLayout::Element& e) { return e.format; }

}  // namespace

// Only the five list and strip topologies map. Any other, such as adjacency or patch lists, gives
// VK_PRIMITIVE_TOPOLOGY_MAX_ENUM, which callers must check.
VkPrimitiveTopology TopologyOf(D3D11_PRIMITIVE_TOPOLOGY t) {
  switch (t) {
    case D3D11_PRIMITIVE_TOPOLOGY_POINTLIST:
      return VK_PRIMITIVE_TOPOLOGY_POINT_LIST;
    case D3D11_PRIMITIVE_TOPOLOGY_LINELIST:
      return VK_PRIMITIVE_TOPOLOGY_LINE_LIST;
    case D3D11_PRIMITIVE_TOPOLOGY_LINESTRIP:
      return VK_PRIMITIVE_TOPOLOGY_LINE_STRIP;
    case D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST:
      return VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    case D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP:
      return VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP;
    default:
      return VK_PRIMITIVE_TOPOLOGY_MAX_ENUM;
  }
}

// Reduces a topology to the class baked into the pipeline, so draws that switch between list and
// strip of the same primitive share one pipeline and set the exact topology dynamically.
VkPrimitiveTopology TopologyClassOf(VkPrimitiveTopology t) {
  switch (t) {
    case VK_PRIMITIVE_TOPOLOGY_POINT_LIST:
      return VK_PRIMITIVE_TOPOLOGY_POINT_LIST;
    case VK_PRIMITIVE_TOPOLOGY_LINE_LIST:
    case VK_PRIMITIVE_TOPOLOGY_LINE_STRIP:
      return VK_PRIMITIVE_TOPOLOGY_LINE_LIST;
    default:
      return VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
  }
}

size_t GraphicsPipelines::Hash::operator()(const GraphicsKey& k) const {
  // These are the offset basis and prime of 64-bit FNV-1a; each field is folded in by xor and then
  // multiply.
  size_t h = 1469598103934665603ull;
  auto mix = [&h](uint64_t v) { h = (h ^ v) * 1099511628211ull; };
  mix(k.vs);
  mix(k.gs);
  mix(k.ps);
  mix(k.inputLayout);
  mix(k.rasterizer);
  mix(k.depthState);
  for (uint32_t i = 0; i < k.colorCount; ++i) mix(k.colors[i]);
  mix(k.colorCount);
  mix(k.depth);
  mix(k.topologyClass);
  return h;
}

// Entries of failed builds may hold layouts without a pipeline, so each handle is checked before
// it is destroyed.
GraphicsPipelines::~GraphicsPipelines() {
  for (auto& [key, p] : cache_) {
    if (p.pipeline) vkDestroyPipeline(core_.device, p.pipeline, nullptr);
    if (p.layout) vkDestroyPipelineLayout(core_.device, p.layout, nullptr);
    if (p.setLayout) vkDestroyDescriptorSetLayout(core_.device, p.setLayout, nullptr);
  }
}

const GraphicsPipeline* GraphicsPipelines::Get(const GraphicsKey& key, const GraphicsState& state) {
  std::lock_guard lock(mutex_);
  auto it = cache_.find(key);
  // A failed build is stored too, so the same key is not rebuilt on every draw. Build runs under
  // the lock, so other threads wait for it.
  if (it == cache_.end()) it = cache_.emplace(key, Build(key, state)).first;
  return it->second.pipeline ? &it->second : nullptr;
}

GraphicsPipeline GraphicsPipelines::Build(const GraphicsKey& key, const GraphicsState& s) {
  GraphicsPipeline result;
  // Descriptor bindings of all stages; vertex, geometry and pixel ranges do not overlap.
  std::vector<std::pair<const ShaderBinding*, VkShaderStageFlags>> bindings;
  std::vector<VkPipelineShaderStageCreateInfo> stages;
  auto addStage = [&](const ShaderInfo& info, VkShaderModule module) {
    for (const ShaderBinding& b : info.bindings) bindings.emplace_back(&b, info.stage);
    VkPipelineShaderStageCreateInfo st{VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
    st.stage = info.stage;
    st.module = module;
    st.pName = "main";
    stages.push_back(st);
  };
  addStage(s.vs->info, s.vs->module);
  if (s.gs) addStage(s.gs->info, s.gs->module);
  if (s.ps) addStage(s.ps->info, s.ps->module);
  // Every binding becomes one push descriptor, so a combination needing more than the device
  // allows fails before any Vulkan object is made.
  if (bindings.size() > core_.maxPushDescriptors) return result;

  // Vertex inputs by name.
  std::vector<VkVertexInputAttributeDescription> attributes;
  std::vector<VkVertexInputBindingDescription> vertexBindings;
  // Without an input layout every shader input is unmatched, so only a vertex shader with no
  // inputs builds.
  static const std::vector<InputLayout::Element> kNoElements;
  const std::vector<InputLayout::Element>& elements = s.inputLayout ? s.inputLayout->elements : kNoElements;
  for (const VertexInput& in : s.vs->info.inputs) {
    const InputLayout::Element* match = nullptr;
    for (const InputLayout::Element& e : elements) {
      // An input named POSITION also matches the element POSITION0. When several elements match,
      // the last one wins, since the loop does not stop.
      if (e.name == in.name || (e.name == in.name + "0")) match = &e;
    }
    // A shader input that no element supplies makes the whole combination unbuildable.
    if (!match) return result;
    attributes.push_back({in.location, match->slot, VertexFormatOf(*match), match->offset});
    bool known = false;
    // Each input slot gets one binding, whose input rate comes from the first element that used
    // the slot. Its stride, 0 here, is set per draw as dynamic state.
    for (auto& b : vertexBindings) known |= b.binding == match->slot;
    if (!known)
      vertexBindings.push_back(
          {match->slot, 0, match->perInstance ? VK_VERTEX_INPUT_RATE_INSTANCE : VK_VERTEX_INPUT_RATE_VERTEX});
  }
  VkPipelineVertexInputStateCreateInfo vertexInput{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
  vertexInput.vertexBindingDescriptionCount = uint32_t(vertexBindings.size());
  vertexInput.pVertexBindingDescriptions = vertexBindings.data();
  vertexInput.vertexAttributeDescriptionCount = uint32_t(attributes.size());
  vertexInput.pVertexAttributeDescriptions = attributes.data();

  VkPipelineInputAssemblyStateCreateInfo assembly{VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
  assembly.topology = key.topologyClass;

  VkPipelineViewportStateCreateInfo viewport{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
  viewport.viewportCount = 1;
  viewport.scissorCount = 1;

  // D3D's defaults: solid, back faces culled, clockwise front faces, depth clipping.
  D3D11_RASTERIZER_DESC rd{D3D11_FILL_SOLID, D3D11_CULL_BACK, FALSE, 0, 0.0f, 0.0f, TRUE, FALSE, FALSE, FALSE};
  if (s.rasterizer) rd = s.rasterizer->desc;
  VkPipelineRasterizationStateCreateInfo raster{VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
  // Depth clamping stands in for disabled depth clipping only when the device offers it; otherwise
  // geometry is still clipped.
  raster.depthClampEnable = !rd.DepthClipEnable && core_.features.depthClamp;
  raster.polygonMode = rd.FillMode == D3D11_FILL_WIREFRAME && core_.features.fillModeNonSolid ? VK_POLYGON_MODE_LINE
                                                                                              : VK_POLYGON_MODE_FILL;
  raster.cullMode = rd.CullMode == D3D11_CULL_FRONT  ? VK_CULL_MODE_FRONT_BIT
                    : rd.CullMode == D3D11_CULL_BACK ? VK_CULL_MODE_BACK_BIT
                                                     : VK_CULL_MODE_NONE;
  // The flipped viewport keeps D3D's screen-space winding.
  raster.frontFace = rd.FrontCounterClockwise ? VK_FRONT_FACE_COUNTER_CLOCKWISE : VK_FRONT_FACE_CLOCKWISE;
  // Bias is on when either the constant or the slope factor is nonzero. D3D's integer DepthBias is
  // passed unchanged as the Vulkan constant factor, so 100 becomes 100.0.
  raster.depthBiasEnable = rd.DepthBias != 0 || rd.SlopeScaledDepthBias != 0.0f;
  raster.depthBiasConstantFactor = float(rd.DepthBias);
  // Without the depthBiasClamp feature the clamp must be zero, which means no clamping.
  raster.depthBiasClamp = core_.features.depthBiasClamp ? rd.DepthBiasClamp : 0.0f;
  raster.depthBiasSlopeFactor = rd.SlopeScaledDepthBias;
  raster.lineWidth = 1.0f;

  VkPipelineMultisampleStateCreateInfo multisample{VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
  multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;

  VkPipelineDepthStencilStateCreateInfo depth{VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO};
  // With no depth attachment the depth-stencil state stays zeroed, with all tests off, whatever
  // state is bound.
  if (key.depth != VK_FORMAT_UNDEFINED) {
    D3D11_DEPTH_STENCIL_DESC dd{TRUE, D3D11_DEPTH_WRITE_MASK_ALL, D3D11_COMPARISON_LESS, FALSE, 0xff, 0xff, {}, {}};
    if (s.depthState) dd = s.depthState->desc;
    depth.depthTestEnable = dd.DepthEnable;
    depth.depthWriteEnable = dd.DepthEnable && dd.DepthWriteMask == D3D11_DEPTH_WRITE_MASK_ALL;
    depth.depthCompareOp = CompareOf(dd.DepthFunc);
    // Stencil testing needs an attachment format with a stencil aspect, so D16 and D32 targets
    // ignore StencilEnable.
    depth.stencilTestEnable = dd.StencilEnable && HasStencil(key.depth);
    depth.front = StencilState(dd.FrontFace, dd);
    depth.back = StencilState(dd.BackFace, dd);
    depth.maxDepthBounds = 1.0f;
  }

  std::vector<VkPipelineColorBlendAttachmentState> blend(key.colorCount);
  for (auto& b : blend) {
    b = {};
    b.colorWriteMask =
        VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT;
  }
  VkPipelineColorBlendStateCreateInfo colorBlend{VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
  colorBlend.attachmentCount = key.colorCount;
  colorBlend.pAttachments = blend.data();

  const VkDynamicState dynamics[] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR,
                                     VK_DYNAMIC_STATE_PRIMITIVE_TOPOLOGY, VK_DYNAMIC_STATE_VERTEX_INPUT_BINDING_STRIDE,
                                     VK_DYNAMIC_STATE_STENCIL_REFERENCE};
  VkPipelineDynamicStateCreateInfo dynamic{VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
  dynamic.dynamicStateCount = uint32_t(std::size(dynamics));
  dynamic.pDynamicStates = dynamics;

  VkPipelineRenderingCreateInfo rendering{VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO};
  rendering.colorAttachmentCount = key.colorCount;
  rendering.pColorAttachmentFormats = key.colors;
  rendering.depthAttachmentFormat = key.depth;
  rendering.stencilAttachmentFormat = HasStencil(key.depth) ? key.depth : VK_FORMAT_UNDEFINED;

  // The push-descriptor layout is created only after all earlier failure checks, so a combination
  // rejected before this point leaves nothing to destroy.
  if (CreatePushLayout(core_, bindings, &result.setLayout, &result.layout) != VK_SUCCESS) return result;
  VkGraphicsPipelineCreateInfo info{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
  info.pNext = &rendering;
  info.stageCount = uint32_t(stages.size());
  info.pStages = stages.data();
  info.pVertexInputState = &vertexInput;
  info.pInputAssemblyState = &assembly;
  info.pViewportState = &viewport;
  info.pRasterizationState = &raster;
  info.pMultisampleState = &multisample;
  info.pDepthStencilState = &depth;
  info.pColorBlendState = &colorBlend;
  info.pDynamicState = &dynamic;
  info.layout = result.layout;
  // A failed creation leaves the handle null, so Get reports the key as unbuildable; the layouts
  // stay for the destructor.
  if (vkCreateGraphicsPipelines(core_.device, VK_NULL_HANDLE, 1, &info, nullptr, &result.pipeline) != VK_SUCCESS)
    result.pipeline = VK_NULL_HANDLE;
  return result;
}

}  // namespace d3d11vk
