#version 450
#extension GL_GOOGLE_include_directive : require
// The complex pupil field: the aperture's transmission (t0: pupil image with
// fibres and particles, times the eyelashes) inside the pupil's disc, whose
// radius is glareParameters.x of half the side, with a quadratic phase of a
// quarter wave at the rim (the eye's slight defocus). Outside the disc the
// field is 0. Its 2-D spectrum's squared magnitude is the far-field
// point-spread function of the eye.
#include "../texture_operations/Compute.glsl"

layout(std140, binding = BINDING_CB(0)) uniform GlareParameterBlock { vec4 glareParameters; };
layout(binding = BINDING_SRV(0)) uniform texture2D aperture;
layout(binding = BINDING_UAV(0)) uniform writeonly image2D fieldReal;
layout(binding = BINDING_UAV(1)) uniform writeonly image2D fieldImaginary;

const float kQuarterWave = 1.5707964;

void main() {
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  ivec2 size = imageSize(fieldReal);
  if (!Inside(p, size)) return;
  vec2 half_size = 0.5 * vec2(size);
  vec2 r = (vec2(p) + 0.5 - half_size) / half_size;  // -1 .. 1 across the target
  float rho = length(r) / glareParameters.x;         // 1 at the pupil's rim
  float a = rho <= 1.0 ? Load(aperture, p).r : 0.0;
  float phase = kQuarterWave * rho * rho;
  imageStore(fieldReal, p, vec4(a * cos(phase)));
  imageStore(fieldImaginary, p, vec4(a * sin(phase)));
}
