#version 450
#extension GL_GOOGLE_include_directive : require
// Adds one wavelength's point-spread function to the accumulated image (t0).
// The PSF is the squared magnitude of the pupil field's spectrum (t1 real,
// t2 imaginary, origin at texel (0, 0), unshifted); in the eye model the
// pattern of a wavelength scales with it, so the texel at frequency k samples
// the spectrum at k x kReference / wavelength (bilinear, between the
// frequencies), weighted by (kReference / wavelength)^2 to keep each
// wavelength's energy, and coloured by its RGB (glareParameters.yzw).
#include "../texture_operations/Compute.glsl"

layout(std140, binding = BINDING_CB(0)) uniform GlareParameterBlock { vec4 glareParameters; };
layout(binding = BINDING_SRV(0)) uniform texture2D accumulated;
layout(binding = BINDING_SRV(1)) uniform texture2D spectrumReal;
layout(binding = BINDING_SRV(2)) uniform texture2D spectrumImaginary;
layout(binding = BINDING_UAV(0)) uniform writeonly image2D result;

const float kReference = 575.0;  // nanometres: the wavelength drawn at its own scale

// |F|^2 at signed frequency k (whole numbers), 0 beyond the Nyquist range.
float Power(ivec2 k, ivec2 size) {
  if (any(lessThan(k, -size / 2)) || any(greaterThanEqual(k, size / 2))) return 0.0;
  ivec2 texel = (k + size) % size;
  float re = texelFetch(spectrumReal, texel, 0).r;
  float im = texelFetch(spectrumImaginary, texel, 0).r;
  return re * re + im * im;
}

void main() {
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  ivec2 size = imageSize(result);
  if (!Inside(p, size)) return;
  float scale = kReference / glareParameters.x;
  ivec2 k = p - size * ivec2(greaterThanEqual(p, size / 2));  // signed frequency
  vec2 q = vec2(k) * scale;
  ivec2 q0 = ivec2(floor(q));
  vec2 f = q - vec2(q0);
  float power = mix(mix(Power(q0, size), Power(q0 + ivec2(1, 0), size), f.x),
                    mix(Power(q0 + ivec2(0, 1), size), Power(q0 + ivec2(1, 1), size), f.x), f.y);
  vec4 sum = Load(accumulated, p);
  imageStore(result, p, vec4(sum.rgb + (scale * scale * power) * glareParameters.yzw, sum.a));
}
