#version 450
// The source texture through sampler 0.
#extension GL_GOOGLE_include_directive : require
#include "Bindings.glsl"

layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 color;
layout(binding = BINDING_SRV(0)) uniform texture2D source;
layout(binding = BINDING_SAMPLER(0)) uniform sampler linearOrPoint;

void main() { color = texture(sampler2D(source, linearOrPoint), uv); }
