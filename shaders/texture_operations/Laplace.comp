#version 450
#extension GL_GOOGLE_include_directive : require
// Discrete Laplacian, 5-point stencil (left + right + up + down - 4 centre).
// A neighbour outside the image is the edge texel it lies beyond: a flat image
// answers 0 up to its border, and a bright area that meets the border is no step.
#include "ElementWise.glsl"

vec4 Operate(ivec2 p) {
  ivec2 last = textureSize(source, 0) - 1;
  vec4 c = Load(source, p);
  vec3 neighbours = Load(source, max(p - ivec2(1, 0), 0)).rgb + Load(source, min(p + ivec2(1, 0), last)).rgb +
                    Load(source, max(p - ivec2(0, 1), 0)).rgb + Load(source, min(p + ivec2(0, 1), last)).rgb;
  return vec4(neighbours - 4.0 * c.rgb, c.a);
}
