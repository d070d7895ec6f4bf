#version 450
#extension GL_GOOGLE_include_directive : require
// One lens fibre per point: a thin opaque strip of width glareParameters.x
// along the ray at the point's angle (point.x, in radians), from the lens
// nucleus out past the pupil's rim. The fibres' edges diffract light into the
// radial streaks of the glare.
#include "Pupil.glsl"

layout(points) in;
layout(triangle_strip, max_vertices = 4) out;

const float kInner = 0.25;  // fibres meet in the nucleus, where they would cover everything
const float kOuter = 1.5;   // past the corners of the target

void main() {
  const float angle = point[0].x;
  const vec2 along = vec2(cos(angle), sin(angle));
  const vec2 side = vec2(-along.y, along.x) * (0.5 * glareParameters.x);
  EmitCorner(along * kInner - side, vec2(-1.0, -1.0));
  EmitCorner(along * kInner + side, vec2(1.0, -1.0));
  EmitCorner(along * kOuter - side, vec2(-1.0, 1.0));
  EmitCorner(along * kOuter + side, vec2(1.0, 1.0));
  EndPrimitive();
}
