#version 450
#extension GL_GOOGLE_include_directive : require
// Nearest coarse texel; an odd last row or column of the finer level repeats
// the coarse level's last one.
#include "Mantiuk06.glsl"

layout(binding = BINDING_SRV(0)) uniform texture2D coarser;
layout(binding = BINDING_UAV(0), r32f) uniform writeonly image2D finer;

void main() {
  ivec2 top = FirstTexel(), size = imageSize(finer);
  if (top.x >= size.x) return;
  ivec2 last = textureSize(coarser, 0) - 1;
  // The column starts on an even row, so each pair of rows shares one fetch.
  [[unroll]] for (int i = 0; i < ROWS_PER_THREAD; i += 2) {
    ivec2 p = top + ivec2(0, i);
    if (p.y >= size.y) return;
    float value = texelFetch(coarser, min(p / 2, last), 0).r;
    imageStore(finer, p, vec4(value));
    if (p.y + 1 < size.y) imageStore(finer, p + ivec2(0, 1), vec4(value));
  }
}
