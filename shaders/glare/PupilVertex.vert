#version 450
#extension GL_GOOGLE_include_directive : require
// Hands each point of the pupil's point lists (a fibre's angle, or a
// particle's position in normalised device coordinates) to the geometry stage,
// which builds the shape around it.
#include "Bindings.glsl"

layout(location = 0) in vec2 POSITION;
layout(location = 0) out vec2 point;

void main() {
  point = POSITION;
  gl_Position = vec4(POSITION, 0.0, 1.0);
}
