// One target texel from the same texel of one or two sources. Targets are
// written without a format qualifier so one program serves R32G32B32A32_FLOAT
// images and R32_FLOAT scalar fields alike (a scalar target keeps red).
//
// Alpha: operations on colours compute red, green and blue and pass the
// first source's alpha through unchanged; Copy moves whole texels.
//
// Before including, a program may define SECOND_SOURCE (a source at SRV 1)
// and PARAMETERS (the 32-byte parameter block at b0); it then defines
// vec4 Operate(ivec2 p).
#define ROWS_PER_THREAD 4
#include "Compute.glsl"

layout(binding = BINDING_UAV(0)) uniform writeonly image2D target;
layout(binding = BINDING_SRV(0)) uniform texture2D source;
#ifdef SECOND_SOURCE
layout(binding = BINDING_SRV(1)) uniform texture2D secondSource;
#endif
#ifdef PARAMETERS
// Words 0-2 and 4-6; a per-channel constant has red in x, green in y, blue in z.
layout(std140, binding = BINDING_CB(0)) uniform ComputeParameterBlock {
  vec4 first;
  vec4 second;
}
parameters;
#endif

vec4 Operate(ivec2 p);

void main() {
  ivec2 top = FirstTexel(), size = imageSize(target);
  if (top.x >= size.x) return;
  [[unroll]] for (int i = 0; i < ROWS_PER_THREAD; ++i) {
    ivec2 p = top + ivec2(0, i);
    if (p.y < size.y) imageStore(target, p, Operate(p));
  }
}
