#version 450
#extension GL_GOOGLE_include_directive : require
// Adds the backward-difference divergence of (first, second) to the level
// image; components outside the image count as zero.
#include "Mantiuk06.glsl"

layout(binding = BINDING_SRV(0)) uniform texture2D first;
layout(binding = BINDING_SRV(1)) uniform texture2D second;
layout(binding = BINDING_UAV(0), r32f) uniform image2D level;

void main() {
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  if (!Inside(p, imageSize(level))) return;
  float divergence = (Load(first, p).r - Load(first, p - ivec2(1, 0)).r) +
                     (Load(second, p).r - Load(second, p - ivec2(0, 1)).r);
  imageStore(level, p, vec4(imageLoad(level, p).r + divergence));
}
