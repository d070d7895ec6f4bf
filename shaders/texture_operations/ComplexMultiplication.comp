#version 450
#extension GL_GOOGLE_include_directive : require
// Texel-wise complex product of two spectra held as real and imaginary
// textures; each of the four channels is an independent complex number.
#include "Compute.glsl"

layout(binding = BINDING_SRV(0)) uniform texture2D firstReal;
layout(binding = BINDING_SRV(1)) uniform texture2D firstImaginary;
layout(binding = BINDING_SRV(2)) uniform texture2D secondReal;
layout(binding = BINDING_SRV(3)) uniform texture2D secondImaginary;
layout(binding = BINDING_UAV(0)) uniform writeonly image2D productReal;
layout(binding = BINDING_UAV(1)) uniform writeonly image2D productImaginary;

void main() {
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  if (!Inside(p, imageSize(productReal))) return;
  vec4 ar = Load(firstReal, p);
  vec4 ai = Load(firstImaginary, p);
  vec4 br = Load(secondReal, p);
  vec4 bi = Load(secondImaginary, p);
  imageStore(productReal, p, ar * br - ai * bi);
  imageStore(productImaginary, p, ar * bi + ai * br);
}
