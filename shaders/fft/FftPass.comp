#version 450
#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_samplerless_texture_functions : require
// One radix-2 pass of a complex FFT along rows (DIRECTION 0) or columns
// (DIRECTION 1), Stockham form: every pass reads the ping pair and writes the
// pong pair in an order that leaves the last pass's output in natural order,
// so no bit reversal is needed. Each of the four channels is an independent
// complex number (real parts in one texture, imaginary parts in the other).
//
// Forward: X[k] = sum x[n] e^(-2 pi i k n / N), unscaled. Inverse (INVERSE 1):
// the opposite sign, and every pass halves its output, so a whole inverse of
// length N divides by N: forward then inverse returns the input.
//
// The grid covers the whole texture; a thread with index j < N / 2 along the
// direction computes one butterfly (reads two texels, writes two), the other
// half of the threads does nothing.
#include "Bindings.glsl"

layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

// {pass index s, number of passes, length N, s}
layout(std140, binding = BINDING_CB(0)) uniform PassParameterBlock {
  ivec4 pass;
};

layout(binding = BINDING_SRV(0)) uniform texture2D inputReal;
layout(binding = BINDING_SRV(1)) uniform texture2D inputImaginary;
layout(binding = BINDING_UAV(0), rgba32f) uniform writeonly image2D outputReal;
layout(binding = BINDING_UAV(1), rgba32f) uniform writeonly image2D outputImaginary;

#if DIRECTION == 0
const ivec2 kAlong = ivec2(1, 0);
#else
const ivec2 kAlong = ivec2(0, 1);
#endif

// (cos, sin) of pi k / m for 0 <= k < m, m a power of two. The angle is folded
// into [0, pi / 4] in exact integer steps and evaluated by Taylor polynomials
// (error below 1e-7 there), which is more accurate than the device's sin/cos.
vec2 HalfTurnCosSin(int k, int m) {
  bool secondQuadrant = 2 * k > m;
  int k1 = secondQuadrant ? m - k : k;
  bool swapped = 4 * k1 > m;
  int k2 = swapped ? (m >> 1) - k1 : k1;
  float x = 3.14159265358979 * float(k2) / float(m);
  float x2 = x * x;
  float s = x * (1.0 + x2 * (-1.0 / 6.0 + x2 * (1.0 / 120.0 + x2 * (-1.0 / 5040.0 + x2 * (1.0 / 362880.0)))));
  float c = 1.0 + x2 * (-0.5 + x2 * (1.0 / 24.0 + x2 * (-1.0 / 720.0 + x2 * (1.0 / 40320.0))));
  vec2 cs = swapped ? vec2(s, c) : vec2(c, s);
  return secondQuadrant ? vec2(-cs.x, cs.y) : cs;
}

vec4 Load(texture2D t, ivec2 p) {
  ivec2 size = textureSize(t, 0);
  return all(lessThan(p, size)) ? texelFetch(t, p, 0) : vec4(0.0);
}

void main() {
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  int n = pass.z;
  int halfLength = n >> 1;
  int j = DIRECTION == 0 ? p.x : p.y;
  ivec2 size = imageSize(outputReal);
  if (j >= halfLength || any(greaterThanEqual(p + kAlong * halfLength, size))) return;

  // Sub-transforms of length m = 2^s are merged into length 2m.
  int m = 1 << pass.x;
  int k = j & (m - 1);
  ivec2 pa = p;
  ivec2 pb = p + kAlong * halfLength;
  vec4 aRe = Load(inputReal, pa);
  vec4 aIm = Load(inputImaginary, pa);
  vec4 bRe = Load(inputReal, pb);
  vec4 bIm = Load(inputImaginary, pb);

  vec2 w = HalfTurnCosSin(k, m);
#if INVERSE
  const float kScale = 0.5;
#else
  w.y = -w.y;
  const float kScale = 1.0;
#endif
  vec4 tRe = bRe * w.x - bIm * w.y;
  vec4 tIm = bRe * w.y + bIm * w.x;

  int d = 2 * (j - k) + k;
  ivec2 q0 = DIRECTION == 0 ? ivec2(d, p.y) : ivec2(p.x, d);
  ivec2 q1 = q0 + kAlong * m;
  imageStore(outputReal, q0, kScale * (aRe + tRe));
  imageStore(outputImaginary, q0, kScale * (aIm + tIm));
  imageStore(outputReal, q1, kScale * (aRe - tRe));
  imageStore(outputImaginary, q1, kScale * (aIm - tIm));
}
