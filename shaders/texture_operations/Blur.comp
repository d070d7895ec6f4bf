#version 450
#extension GL_GOOGLE_include_directive : require
// One pass of a separable Gaussian blur along `direction`, all four channels.
// Taps reach floor(extent x sigma) texels to each side. Texels outside the
// image count as zero and the weights are normalised by the sum of the taps
// that lie inside the image, so borders keep their brightness. A sigma of 0
// or less copies the source.
#include "Compute.glsl"

layout(binding = BINDING_UAV(0)) uniform writeonly image2D target;
layout(binding = BINDING_SRV(0)) uniform texture2D source;
layout(std140, binding = BINDING_CB(0)) uniform BlurParameterBlock {
  float sigma;
  float extent;
  vec2 direction;
}
parameters;

void main() {
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  if (!Inside(p, imageSize(target))) return;
  ivec2 size = textureSize(source, 0);
  if (!Inside(p, size)) {
    imageStore(target, p, vec4(0.0));
    return;
  }
  float sigma = parameters.sigma;
  bool alongRows = parameters.direction.x != 0.0;
  ivec2 step = alongRows ? ivec2(1, 0) : ivec2(0, 1);
  int position = alongRows ? p.x : p.y;
  int count = alongRows ? size.x : size.y;
  // The reach is bounded by the image, so a huge sigma cannot run away.
  float reach = sigma > 0.0 ? min(floor(parameters.extent * sigma), float(count)) : 0.0;
  int radius = int(max(reach, 0.0));
  int first = max(-radius, -position);
  int last = min(radius, count - 1 - position);
  float scale = sigma > 0.0 ? -0.5 / (sigma * sigma) : 0.0;
  vec4 sum = vec4(0.0);
  float weights = 0.0;
  for (int k = first; k <= last; ++k) {
    float w = exp(scale * float(k * k));
    sum += w * texelFetch(source, p + k * step, 0);
    weights += w;
  }
  imageStore(target, p, sum / weights);
}
