#version 450
#extension GL_GOOGLE_include_directive : require
// Forward differences to the right and downwards; zero along the right and
// bottom edges, so Divergence is exactly the negative adjoint of this pass.
#include "Mantiuk06.glsl"

layout(binding = BINDING_SRV(0)) uniform texture2D level;
layout(binding = BINDING_UAV(0), r32f) uniform writeonly image2D first;
layout(binding = BINDING_UAV(1), r32f) uniform writeonly image2D second;

void main() {
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  ivec2 size = imageSize(first);
  if (!Inside(p, size)) return;
  // Every fetch is made and the edges selected afterwards: a fetch under a
  // condition costs the CPU device more than one that reads zero outside.
  float centre = texelFetch(level, p, 0).r;
  float next = texelFetch(level, p + ivec2(1, 0), 0).r;
  float below = texelFetch(level, p + ivec2(0, 1), 0).r;
  float right = p.x + 1 < size.x ? next - centre : 0.0;
  float down = p.y + 1 < size.y ? below - centre : 0.0;
  imageStore(first, p, vec4(right));
  imageStore(second, p, vec4(down));
}
