#version 450
#extension GL_GOOGLE_include_directive : require
// One particle per point: a square of side glareParameters.x centred on the
// point; the pixel shader keeps its inscribed disc.
#include "Pupil.glsl"

layout(points) in;
layout(triangle_strip, max_vertices = 4) out;

void main() {
  const vec2 centre = point[0];
  const float half_side = 0.5 * glareParameters.x;
  EmitCorner(centre + vec2(-half_side, -half_side), vec2(-1.0, -1.0));
  EmitCorner(centre + vec2(half_side, -half_side), vec2(1.0, -1.0));
  EmitCorner(centre + vec2(-half_side, half_side), vec2(-1.0, 1.0));
  EmitCorner(centre + vec2(half_side, half_side), vec2(1.0, 1.0));
  EndPrimitive();
}
