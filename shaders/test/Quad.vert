#version 450
// The unit quad (u, v) in [0, 1]^2 covers the viewport, (0, 0) at the bottom
// left; the texture coordinate is upright (v = 0 on the top row). Vertex
// constant buffer 0 gives the depth.
#extension GL_GOOGLE_include_directive : require
#include "Bindings.glsl"

layout(location = 0) in vec2 TEXCOORD0;
layout(location = 0) out vec2 uv;
layout(binding = BINDING_CB(0)) uniform Quad {
  vec4 depth;
};

void main() {
  uv = vec2(TEXCOORD0.x, 1.0 - TEXCOORD0.y);
  gl_Position = vec4(2.0 * TEXCOORD0 - 1.0, depth.x, 1.0);
}
