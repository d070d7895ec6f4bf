#version 450
#extension GL_GOOGLE_include_directive : require
// A NaN texel becomes the lower bound, as min(max(x, lower), upper) does in
// Direct3D shaders (their maximum ignores a NaN operand).
#define PARAMETERS
#include "ElementWise.glsl"

vec4 Operate(ivec2 p) {
  vec4 c = Load(source, p);
  vec3 lower = parameters.first.xyz;
  vec3 bounded = mix(max(c.rgb, lower), lower, isnan(c.rgb));
  return vec4(min(bounded, parameters.second.xyz), c.a);
}
