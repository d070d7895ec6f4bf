#version 450
#extension GL_GOOGLE_include_directive : require
// Luminance of the colour, in the CPU code's order of summation; written to
// every channel so a colour target shows it as grey.
#include "ElementWise.glsl"

vec4 Operate(ivec2 p) {
  vec3 c = Load(source, p).rgb;
  float l = (0.7152 * c.g + 0.2126 * c.r) + 0.0722 * c.b;
  return vec4(l, l, l, 1.0);
}
