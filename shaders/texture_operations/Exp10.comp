#version 450
#extension GL_GOOGLE_include_directive : require
// 10 to the power of the value; overflows to +inf, -inf gives 0.
#include "ElementWise.glsl"

vec4 Operate(ivec2 p) {
  vec4 c = Load(source, p);
  return vec4(exp2(c.rgb * 3.321928094887362), c.a);
}
