#version 450
#extension GL_GOOGLE_include_directive : require
// Base-10 logarithm: log10(0) = -inf, negative values give NaN.
#include "ElementWise.glsl"
#include "Logarithm.glsl"

vec4 Operate(ivec2 p) {
  vec4 c = Load(source, p);
  return vec4(NaturalLogarithm(c.rgb) * 0.43429448190325176, c.a);
}
