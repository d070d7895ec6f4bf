#version 450
#extension GL_GOOGLE_include_directive : require
// Circular shift: target (i, j) = source ((i - dx) mod width, (j - dy) mod
// height), whole texels.
#include "Compute.glsl"

layout(binding = BINDING_UAV(0)) uniform writeonly image2D target;
layout(binding = BINDING_SRV(0)) uniform texture2D source;
layout(std140, binding = BINDING_CB(0)) uniform ComputeParameterBlock {
  ivec4 offset;
}
parameters;

// a mod n in 0 .. n - 1 for any sign of a (n > 0).
int Wrap(int a, int n) {
  int r = a % n;
  return r < 0 ? r + n : r;
}

void main() {
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  if (!Inside(p, imageSize(target))) return;
  ivec2 size = textureSize(source, 0);
  if (size.x <= 0 || size.y <= 0) {
    imageStore(target, p, vec4(0.0));
    return;
  }
  ivec2 shift = ivec2(Wrap(parameters.offset.x, size.x), Wrap(parameters.offset.y, size.y));
  ivec2 q = ivec2(Wrap(p.x - shift.x, size.x), Wrap(p.y - shift.y, size.y));
  imageStore(target, p, texelFetch(source, q, 0));
}
