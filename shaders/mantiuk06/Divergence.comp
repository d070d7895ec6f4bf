#version 450
#extension GL_GOOGLE_include_directive : require
// Adds the backward-difference divergence of (first, second) to the level
// image; components outside the image count as zero.
#include "Mantiuk06.glsl"

layout(binding = BINDING_SRV(0)) uniform texture2D first;
layout(binding = BINDING_SRV(1)) uniform texture2D second;
layout(binding = BINDING_UAV(0), r32f) uniform image2D level;

void main() {
  ivec2 top = FirstTexel(), size = imageSize(level);
  if (top.x >= size.x) return;
  // A texel's upper neighbour in second is the one read for the row above.
  float above = Load(second, top - ivec2(0, 1)).r;
  [[unroll]] for (int i = 0; i < ROWS_PER_THREAD; ++i) {
    ivec2 p = top + ivec2(0, i);
    if (p.y >= size.y) return;
    float here = Load(second, p).r;
    float divergence = (Load(first, p).r - Load(first, p - ivec2(1, 0)).r) + (here - above);
    imageStore(level, p, vec4(imageLoad(level, p).r + divergence));
    above = here;
  }
}
