#version 450
#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_control_flow_attributes : require
// Response to gradient, in place: the inverse of TransformToR.
#include "Mantiuk06.glsl"
#include "Transducer.glsl"

layout(binding = BINDING_UAV(0), r32f) uniform image2D image;

void main() {
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  if (!Inside(p, imageSize(image))) return;
  imageStore(image, p, vec4(GradientOf(imageLoad(image, p).r)));
}
