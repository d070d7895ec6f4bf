#version 450
#extension GL_GOOGLE_include_directive : require
// Discrete Laplacian, 5-point stencil (left + right + up + down - 4 centre);
// texels outside the image count as zero.
#include "ElementWise.glsl"

vec4 Operate(ivec2 p) {
  vec4 c = Load(source, p);
  vec3 neighbours = Load(source, p + ivec2(-1, 0)).rgb + Load(source, p + ivec2(1, 0)).rgb +
                    Load(source, p + ivec2(0, -1)).rgb + Load(source, p + ivec2(0, 1)).rgb;
  return vec4(neighbours - 4.0 * c.rgb, c.a);
}
