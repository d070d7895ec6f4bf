#version 450
#extension GL_GOOGLE_include_directive : require
#define SECOND_SOURCE
#include "ElementWise.glsl"

vec4 Operate(ivec2 p) {
  vec4 a = Load(source, p);
  return vec4(a.rgb - Load(secondSource, p).rgb, a.a);
}
