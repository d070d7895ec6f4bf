#version 450
#extension GL_GOOGLE_include_directive : require
// Stamps a disc of `radius` (every pixel whose centre lies within radius of
// the marked pixel's centre) around each marked pixel whose value exceeds
// `threshold`, writing 1 into the mask and leaving every other pixel as it
// is, so the levels accumulate.
//
// The discs are scattered, not gathered: the marks are few and a gather over a
// disc of radius 50 would cost thousands of reads per pixel. Each group first
// lists the marks among its own 16 x 16 pixels, then all 256 threads stamp
// those discs together, thread i taking the disc's pixels i, i + 256, ..., so
// a mark costs its disc's area spread over the whole group. Concurrent stores
// of the same 1 into one pixel are harmless.
#include "../texture_operations/Compute.glsl"

layout(binding = BINDING_SRV(0)) uniform texture2D extrema;
layout(binding = BINDING_UAV(0), r8) uniform writeonly image2D mask;
layout(std140, binding = BINDING_CB(0)) uniform BlobParameterBlock {
  float radius;
  float threshold;
  vec2 reserved;
}
parameters;

const uint kGroupSize = 256u;
shared uint markCount;
shared ivec2 marks[kGroupSize];

void main() {
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  ivec2 size = imageSize(mask);
  if (gl_LocalInvocationIndex == 0u) markCount = 0u;
  barrier();
  // A mark is a positive extremum: 0 means none, also under a negative
  // threshold, and a NaN fails the comparison.
  float value = Inside(p, size) ? texelFetch(extrema, p, 0).r : 0.0;
  if (value > 0.0 && value > parameters.threshold) marks[atomicAdd(markCount, 1u)] = p;
  barrier();
  // A radius beyond the image's diagonal reaches no further pixel.
  float radius = min(parameters.radius, length(vec2(size)));
  if (!(radius >= 0.0)) return;
  int reach = int(floor(radius));
  int side = 2 * reach + 1;
  int area = side * side;
  float limit = radius * radius;
  for (uint m = 0u; m < markCount; ++m) {
    ivec2 centre = marks[m];
    for (int i = int(gl_LocalInvocationIndex); i < area; i += int(kGroupSize)) {
      ivec2 d = ivec2(i % side, i / side) - ivec2(reach);
      ivec2 q = centre + d;
      if (float(d.x * d.x + d.y * d.y) <= limit && Inside(q, size)) imageStore(mask, q, vec4(1.0));
    }
  }
}
