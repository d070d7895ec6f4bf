#version 450
#extension GL_GOOGLE_include_directive : require
// Natural logarithm: log(0) = -inf, log of a negative value = NaN, as IEEE
// (GLSL leaves both undefined, so they are set explicitly).
#include "ElementWise.glsl"
#include "Logarithm.glsl"

vec4 Operate(ivec2 p) {
  vec4 c = Load(source, p);
  return vec4(NaturalLogarithm(c.rgb), c.a);
}
