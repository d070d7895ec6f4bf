#version 450
#extension GL_GOOGLE_include_directive : require
// Draws the source unchanged. With SCALAR the source's single channel is shown
// as an opaque grey value.
#include "Drawing.glsl"

void main() {
  vec4 c = SampleSource();
#ifdef SCALAR
  color = vec4(c.rrr, 1.0);
#else
  color = c;
#endif
}
