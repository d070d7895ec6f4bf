#version 450
// target(p) = source(p + shift) + extra(p): reads outside the source, and the
// unbound second source, must give zero. Also writes a UAV it was not given.
#extension GL_EXT_samplerless_texture_functions : require
#extension GL_GOOGLE_include_directive : require
#include "Bindings.glsl"

layout(local_size_x = 16, local_size_y = 16) in;
layout(binding = BINDING_CB(0)) uniform Parameters {
  ivec4 shift;
};
layout(binding = BINDING_SRV(0)) uniform texture2D source;
layout(binding = BINDING_SRV(1)) uniform texture2D extra;
layout(binding = BINDING_UAV(0), rgba32f) uniform writeonly image2D target;
layout(binding = BINDING_UAV(1), rgba32f) uniform writeonly image2D unbound;

void main() {
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(p, imageSize(target)))) return;
  imageStore(target, p, texelFetch(source, p + shift.xy, 0) + texelFetch(extra, p, 0));
  imageStore(unbound, p, vec4(1.0));
}
