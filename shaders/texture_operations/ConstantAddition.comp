#version 450
#extension GL_GOOGLE_include_directive : require
#define PARAMETERS
#include "ElementWise.glsl"

vec4 Operate(ivec2 p) {
  vec4 c = Load(source, p);
  return vec4(c.rgb + parameters.first.xyz, c.a);
}
