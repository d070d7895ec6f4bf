#version 450
// One colour from pixel constant buffer 0.
#extension GL_GOOGLE_include_directive : require
#include "Bindings.glsl"

layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 color;
layout(binding = BINDING_CB(0)) uniform Solid {
  vec4 value;
};

void main() { color = value; }
