#version 450
#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_control_flow_attributes : require
// Gradient to response, in place.
#include "Mantiuk06.glsl"
#include "Transducer.glsl"

layout(binding = BINDING_UAV(0), r32f) uniform image2D image;

void main() {
  ivec2 top = FirstTexel(), size = imageSize(image);
  if (top.x >= size.x) return;
  // The transducer is long: one copy of it in a loop, not unrolled.
  for (int i = 0; i < ROWS_PER_THREAD; ++i) {
    ivec2 p = top + ivec2(0, i);
    if (p.y >= size.y) return;
    imageStore(image, p, vec4(Response(imageLoad(image, p).r)));
  }
}
