#version 450
#extension GL_GOOGLE_include_directive : require
// Colour-map lookup: the image's first channel, clamped to 0..1, picks a
// position between the first stop (0) and the last (1) of the n x 1 map;
// neighbouring stops are interpolated linearly, alpha included. NaN gives the
// first stop.
#define SECOND_SOURCE
#include "ElementWise.glsl"

vec4 Operate(ivec2 p) {
  int stops = textureSize(secondSource, 0).x;
  if (stops <= 0) return vec4(0.0);
  float value = Load(source, p).r;
  float position = isnan(value) ? 0.0 : clamp(value, 0.0, 1.0) * float(stops - 1);
  int index = min(int(position), stops - 1);
  vec4 low = texelFetch(secondSource, ivec2(index, 0), 0);
  vec4 high = texelFetch(secondSource, ivec2(min(index + 1, stops - 1), 0), 0);
  return mix(low, high, position - float(index));
}
