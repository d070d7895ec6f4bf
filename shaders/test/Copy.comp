#version 450
// target = source, one thread per texel.
#extension GL_EXT_samplerless_texture_functions : require
#extension GL_GOOGLE_include_directive : require
#include "Bindings.glsl"

layout(local_size_x = 16, local_size_y = 16) in;
layout(binding = BINDING_SRV(0)) uniform texture2D source;
layout(binding = BINDING_UAV(0), rgba32f) uniform writeonly image2D target;

void main() {
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(p, imageSize(target)))) return;
  imageStore(target, p, texelFetch(source, p, 0));
}
