#version 450
// A lens fibre blocks the light it covers.
layout(location = 0) in vec2 local;
layout(location = 0) out vec4 transmission;

void main() { transmission = vec4(0.0); }
