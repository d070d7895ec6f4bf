#version 450
#extension GL_GOOGLE_include_directive : require
// gain x colour^exponent on red, green and blue (negative values count as 0),
// alpha unchanged. With SCALAR the source's single channel is treated so and
// shown as an opaque grey value.
#include "Drawing.glsl"

layout(std140, binding = BINDING_CB(0)) uniform GammaParameterBlock {
  float exponent;
  float gain;
};

void main() {
  vec4 c = SampleSource();
#ifdef SCALAR
  c = vec4(c.rrr, 1.0);
#endif
  color = vec4(gain * pow(max(c.rgb, vec3(0.0)), vec3(exponent)), c.a);
}
