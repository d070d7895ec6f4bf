#version 450
#extension GL_GOOGLE_include_directive : require
// Each coarse texel is the mean of its 2 x 2 block of the finer level (an odd
// last row or column of the finer level is left out).
#include "Mantiuk06.glsl"

layout(binding = BINDING_SRV(0)) uniform texture2D finer;
layout(binding = BINDING_UAV(0), r32f) uniform writeonly image2D coarser;

void main() {
  ivec2 top = FirstTexel(), size = imageSize(coarser);
  if (top.x >= size.x) return;
  [[unroll]] for (int i = 0; i < ROWS_PER_THREAD; ++i) {
    ivec2 p = top + ivec2(0, i);
    if (p.y >= size.y) return;
    ivec2 q = 2 * p;
    float sum = (texelFetch(finer, q, 0).r + texelFetch(finer, q + ivec2(1, 0), 0).r) +
                (texelFetch(finer, q + ivec2(0, 1), 0).r + texelFetch(finer, q + ivec2(1, 1), 0).r);
    imageStore(coarser, p, vec4(0.25 * sum));
  }
}
