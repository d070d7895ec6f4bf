#version 450
#extension GL_GOOGLE_include_directive : require
// Adds one wavelength's point-spread function to the accumulated image (t0).
// The PSF is the squared magnitude of the pupil field's spectrum (t1 real,
// t2 imaginary, origin at texel (0, 0), unshifted); in the eye model the
// pattern of a wavelength scales with it, so the texel at frequency k samples
// the spectrum at k x kReference / wavelength, weighted by
// (kReference / wavelength)^2 to keep each wavelength's energy, and coloured
// by its RGB (glareParameters.yzw).
//
// A texel covers kReference / wavelength spectrum texels per side. The power
// is averaged over that footprint from kTaps x kTaps bilinear samples: point
// samples of the speckled spectrum at a step that beats with its texels
// alias its fine structure into stripes across the filter.
//
// The filter is finite, and the spectrum ends at its Nyquist frequency: the
// PSF is faded out over the outer part of whichever is nearer, so that the
// glare convolved with it has no edge. The fade ends kSmoothingMargin texels
// (a quarter of the half side on small filters) inside the border, which the
// filter's smoothing after this pass does not carry past. The normalisation
// after the passes sees the faded sum.
#include "../texture_operations/Compute.glsl"

layout(std140, binding = BINDING_CB(0)) uniform GlareParameterBlock { vec4 glareParameters; };
layout(binding = BINDING_SRV(0)) uniform texture2D accumulated;
layout(binding = BINDING_SRV(1)) uniform texture2D spectrumReal;
layout(binding = BINDING_SRV(2)) uniform texture2D spectrumImaginary;
layout(binding = BINDING_UAV(0)) uniform writeonly image2D result;

const float kReference = 575.0;      // nanometres: the wavelength drawn at its own scale
const int kTaps = 2;                 // per side of a texel's footprint
const float kFadeStart = 0.6;        // of the fade's end radius: the part left untouched
const float kSmoothingMargin = 8.0;  // texels: the smoothing's reach (3 x 2) and the draw's

// |F|^2 at signed frequency k (whole numbers), 0 beyond the Nyquist range.
float Power(ivec2 k, ivec2 size) {
  if (any(lessThan(k, -size / 2)) || any(greaterThanEqual(k, size / 2))) return 0.0;
  ivec2 texel = (k + size) % size;
  float re = texelFetch(spectrumReal, texel, 0).r;
  float im = texelFetch(spectrumImaginary, texel, 0).r;
  return re * re + im * im;
}

// Bilinear between the whole frequencies around q.
float PowerAt(vec2 q, ivec2 size) {
  ivec2 q0 = ivec2(floor(q));
  vec2 f = q - vec2(q0);
  return mix(mix(Power(q0, size), Power(q0 + ivec2(1, 0), size), f.x),
             mix(Power(q0 + ivec2(0, 1), size), Power(q0 + ivec2(1, 1), size), f.x), f.y);
}

// 1 inside kFadeStart x end, then a raised cosine (smooth in value and slope)
// down to 0 at end.
float Fade(float radius, float end) {
  float t = clamp((radius - kFadeStart * end) / ((1.0 - kFadeStart) * end), 0.0, 1.0);
  return 0.5 + 0.5 * cos(3.14159265 * t);
}

void main() {
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  ivec2 size = imageSize(result);
  if (!Inside(p, size)) return;
  float scale = kReference / glareParameters.x;
  ivec2 k = p - size * ivec2(greaterThanEqual(p, size / 2));  // signed frequency
  float power = 0.0;
  for (int j = 0; j < kTaps; ++j) {
    for (int i = 0; i < kTaps; ++i) {
      vec2 offset = (vec2(i, j) + 0.5) / float(kTaps) - 0.5;
      power += PowerAt((vec2(k) + offset) * scale, size);
    }
  }
  power /= float(kTaps * kTaps);
  float halfSide = 0.5 * float(min(size.x, size.y));
  float end = min(halfSide - min(kSmoothingMargin, 0.25 * halfSide), (halfSide - 1.0) / scale);
  power *= Fade(length(vec2(k)), end);
  vec4 sum = Load(accumulated, p);
  imageStore(result, p, vec4(sum.rgb + (scale * scale * power) * glareParameters.yzw, sum.a));
}
