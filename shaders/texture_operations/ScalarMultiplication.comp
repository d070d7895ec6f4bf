#version 450
#extension GL_GOOGLE_include_directive : require
// The second source is a scalar field: its first channel scales the colour.
#define SECOND_SOURCE
#include "ElementWise.glsl"

vec4 Operate(ivec2 p) {
  vec4 a = Load(source, p);
  return vec4(a.rgb * Load(secondSource, p).r, a.a);
}
