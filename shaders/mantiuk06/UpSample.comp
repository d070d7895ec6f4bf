#version 450
#extension GL_GOOGLE_include_directive : require
// Nearest coarse texel; an odd last row or column of the finer level repeats
// the coarse level's last one.
#include "Mantiuk06.glsl"

layout(binding = BINDING_SRV(0)) uniform texture2D coarser;
layout(binding = BINDING_UAV(0), r32f) uniform writeonly image2D finer;

void main() {
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  if (!Inside(p, imageSize(finer))) return;
  ivec2 q = min(p / 2, textureSize(coarser, 0) - 1);
  imageStore(finer, p, vec4(texelFetch(coarser, q, 0).r));
}
