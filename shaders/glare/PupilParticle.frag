#version 450
// A particle in the lens or cornea blocks the light inside its disc.
layout(location = 0) in vec2 local;
layout(location = 0) out vec4 transmission;

void main() {
  if (dot(local, local) > 1.0) discard;
  transmission = vec4(0.0);
}
