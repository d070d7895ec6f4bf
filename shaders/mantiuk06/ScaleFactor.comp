#version 450
#extension GL_GOOGLE_include_directive : require
// Weight of a gradient: the inverse of its contrast-discrimination threshold,
// modelled as 0.038737 |G|^0.537756; |G| is held at 0.001 or more (about the
// detection threshold) so flat regions keep a finite weight.
#include "Mantiuk06.glsl"

layout(binding = BINDING_SRV(0)) uniform texture2D component;
layout(binding = BINDING_UAV(0), r32f) uniform writeonly image2D weight;

void main() {
  ivec2 top = FirstTexel(), size = imageSize(weight);
  if (top.x >= size.x) return;
  for (int i = 0; i < ROWS_PER_THREAD; ++i) {
    ivec2 p = top + ivec2(0, i);
    if (p.y >= size.y) return;
    float g = abs(texelFetch(component, p, 0).r);
    imageStore(weight, p, vec4(1.0 / (0.038737 * pow(max(0.001, g), 0.537756))));
  }
}
