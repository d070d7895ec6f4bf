// Graphics pipelines, created on first use and cached for the device's life.
#pragma once

#include <mutex>
#include <unordered_map>

#include "platform/d3d11/vulkan/Objects.h"

namespace d3d11vk {

struct GraphicsKey {
  uint64_t vs = 0, gs = 0, ps = 0, inputLayout = 0, rasterizer = 0, depthState = 0;
  VkFormat colors[D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT] = {};
  uint32_t colorCount = 0;
  VkFormat depth = VK_FORMAT_UNDEFINED;
  VkPrimitiveTopology topologyClass = VK_PRIMITIVE_TOPOLOGY_POINT_LIST;
  bool operator==(const GraphicsKey&) const = default;
};

struct GraphicsPipeline {
  VkPipeline pipeline = VK_NULL_HANDLE;
  VkPipelineLayout layout = VK_NULL_HANDLE;
  VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
};

struct GraphicsState {
  VertexShader* vs;
  GeometryShader* gs;
  PixelShader* ps;
  InputLayout* inputLayout;
  RasterizerState* rasterizer;
  DepthStencilState* depthState;
};

class GraphicsPipelines {
 public:
  explicit GraphicsPipelines(DeviceCore& core) : core_(core) {}
  ~GraphicsPipelines();
  GraphicsPipelines(const GraphicsPipelines&) = delete;
  GraphicsPipelines& operator=(const GraphicsPipelines&) = delete;

  // Null when the combination cannot be built (mismatched vertex inputs, too many bindings).
  const GraphicsPipeline* Get(const GraphicsKey& key, const GraphicsState& state);

 private:
  struct Hash {
    size_t operator()(const GraphicsKey& k) const;
  };
  GraphicsPipeline Build(const GraphicsKey& key, const GraphicsState& state);

  DeviceCore& core_;
  std::mutex mutex_;
  std::unordered_map<GraphicsKey, GraphicsPipeline, Hash> cache_;
};

// The topology class Vulkan fixes in a pipeline and the topology set per draw.
VkPrimitiveTopology TopologyOf(D3D11_PRIMITIVE_TOPOLOGY topology);
VkPrimitiveTopology TopologyClassOf(VkPrimitiveTopology topology);

}  // namespace d3d11vk
