#version 450
#extension GL_GOOGLE_include_directive : require
// Marks the maxima of the response magnitude in scale space. A pixel is kept,
// with its level-n response, when that response is at least every other value
// of its 3 x 3 x 3 neighbourhood: the 8 neighbours in level n and the 3 x 3
// blocks of levels n - 1 and n + 1. The comparison is not strict, so a blob
// centred between pixels keeps all its equal peak pixels. Responses are
// magnitudes, so the maxima are the blob centres; the minima (zero crossings)
// mark no blob. Texels outside the image read as 0. Everything else gets 0.
#include "../texture_operations/Compute.glsl"

layout(binding = BINDING_SRV(0)) uniform texture2D current;
layout(binding = BINDING_SRV(1)) uniform texture2D previous;
layout(binding = BINDING_SRV(2)) uniform texture2D next;
layout(binding = BINDING_UAV(0), r32f) uniform writeonly image2D extrema;

void main() {
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  if (!Inside(p, imageSize(extrema))) return;
  float value = Load(current, p).r;
  bool maximum = true;
  for (int dy = -1; dy <= 1; ++dy) {
    for (int dx = -1; dx <= 1; ++dx) {
      ivec2 q = p + ivec2(dx, dy);
      maximum = maximum && value >= Load(previous, q).r && value >= Load(next, q).r &&
                (q == p || value >= Load(current, q).r);
    }
  }
  imageStore(extrema, p, vec4(maximum ? value : 0.0));
}
