// How the shader slots of the Direct3D model map to Vulkan bindings.
//
// Every shader uses descriptor set 0. A stage's bindings start at its base;
// within a stage, constant buffer b#, shader resource t#, sampler s# and
// unordered-access view u# sit at fixed offsets. The same numbers are spelled
// out for GLSL in shaders/include/Bindings.glsl; both files must agree.
//
//   stage     base   b# (uniform buffer)  t# (sampled image)  s# (sampler)  u# (storage image)
//   compute     0        0 + #               16 + #             32 + #        48 + #
//   vertex      0        0 + #               16 + #             32 + #          -
//   geometry   64       64 + #               80 + #             96 + #          -
//   pixel     128      128 + #              144 + #            160 + #          -
//
// Vertex inputs are matched by name: an input element with semantic
// "TEXCOORD" and index 0 feeds the vertex-shader input variable TEXCOORD0.
#pragma once

#include <cstdint>

namespace d3d11bindings {

constexpr uint32_t kConstantBufferOffset = 0;
constexpr uint32_t kShaderResourceOffset = 16;
constexpr uint32_t kSamplerOffset = 32;
constexpr uint32_t kUnorderedAccessOffset = 48;
constexpr uint32_t kSlotsPerKind = 16;

constexpr uint32_t kComputeBase = 0;
constexpr uint32_t kVertexBase = 0;
constexpr uint32_t kGeometryBase = 64;
constexpr uint32_t kPixelBase = 128;

constexpr uint32_t ConstantBuffer(uint32_t stageBase, uint32_t slot) { return stageBase + kConstantBufferOffset + slot; }
constexpr uint32_t ShaderResource(uint32_t stageBase, uint32_t slot) { return stageBase + kShaderResourceOffset + slot; }
constexpr uint32_t Sampler(uint32_t stageBase, uint32_t slot) { return stageBase + kSamplerOffset + slot; }
constexpr uint32_t UnorderedAccess(uint32_t stageBase, uint32_t slot) {
  return stageBase + kUnorderedAccessOffset + slot;
}

}  // namespace d3d11bindings
