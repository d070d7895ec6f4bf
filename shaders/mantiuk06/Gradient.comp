#version 450
#extension GL_GOOGLE_include_directive : require
// Forward differences to the right and downwards; zero along the right and
// bottom edges, so Divergence is exactly the negative adjoint of this pass.
#include "Mantiuk06.glsl"

layout(binding = BINDING_SRV(0)) uniform texture2D level;
layout(binding = BINDING_UAV(0), r32f) uniform writeonly image2D first;
layout(binding = BINDING_UAV(1), r32f) uniform writeonly image2D second;

void main() {
  ivec2 top = FirstTexel(), size = imageSize(first);
  if (top.x >= size.x) return;
  // Every fetch is made and the edges selected afterwards: a fetch under a
  // condition costs the CPU device more than one that reads zero outside.
  // A texel's lower neighbour is the centre of the next row down the column.
  float centre = texelFetch(level, top, 0).r;
  [[unroll]] for (int i = 0; i < ROWS_PER_THREAD; ++i) {
    ivec2 p = top + ivec2(0, i);
    float next = texelFetch(level, p + ivec2(1, 0), 0).r;
    float below = texelFetch(level, p + ivec2(0, 1), 0).r;
    float right = p.x + 1 < size.x ? next - centre : 0.0;
    float down = p.y + 1 < size.y ? below - centre : 0.0;
    if (p.y >= size.y) return;
    imageStore(first, p, vec4(right));
    imageStore(second, p, vec4(down));
    centre = below;
  }
}
