#version 450
// Passes triangles through, mirrored left to right: shows that the geometry
// stage runs between the vertex and pixel stages.
#extension GL_GOOGLE_include_directive : require
#include "Bindings.glsl"

layout(triangles) in;
layout(triangle_strip, max_vertices = 3) out;
layout(location = 0) in vec2 uvIn[];
layout(location = 0) out vec2 uv;

void main() {
  for (int i = 0; i < 3; ++i) {
    gl_Position = vec4(-gl_in[i].gl_Position.x, gl_in[i].gl_Position.yzw);
    uv = uvIn[i];
    EmitVertex();
  }
  EndPrimitive();
}
