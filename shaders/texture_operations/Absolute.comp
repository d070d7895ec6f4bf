#version 450
#extension GL_GOOGLE_include_directive : require
#include "ElementWise.glsl"

vec4 Operate(ivec2 p) {
  vec4 c = Load(source, p);
  return vec4(abs(c.rgb), c.a);
}
