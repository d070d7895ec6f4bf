// Operations that update their target in place. The target is read as an
// unordered-access view, which on this device needs a format qualifier; every
// caller updates R32_FLOAT scalar fields (the tone mapper and its solver), so
// the view is declared r32f and only the first channel is computed.
//
// Before including, a program may define SOURCE (a source at SRV 0); it then
// defines float Operate(float value, ivec2 p).
#define ROWS_PER_THREAD 4
#include "Compute.glsl"

layout(binding = BINDING_UAV(0), r32f) uniform image2D image;
#ifdef SOURCE
layout(binding = BINDING_SRV(0)) uniform texture2D source;
#endif
layout(std140, binding = BINDING_CB(0)) uniform ComputeParameterBlock {
  vec4 first;
  vec4 second;
}
parameters;

float Operate(float value, ivec2 p);

void main() {
  ivec2 first = FirstTexel(), size = imageSize(image);
  if (first.x >= size.x) return;
  [[unroll]] for (int i = 0; i < ROWS_PER_THREAD; ++i) {
    ivec2 p = first + ivec2(0, i);
    if (p.y < size.y) imageStore(image, p, vec4(Operate(imageLoad(image, p).r, p)));
  }
}
