#version 450
#extension GL_GOOGLE_include_directive : require
// A NaN texel becomes the bound, as the maximum of Direct3D shaders does.
#define PARAMETERS
#include "ElementWise.glsl"

vec4 Operate(ivec2 p) {
  vec4 c = Load(source, p);
  vec3 bound = parameters.first.xyz;
  return vec4(mix(max(c.rgb, bound), bound, isnan(c.rgb)), c.a);
}
