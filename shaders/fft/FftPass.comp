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
// The grid covers the whole texture, one thread per output texel: each reads
// the two inputs of its butterfly and writes its own half of it. (One thread
// per butterfly with the other half idle costs more on CPU devices, whose
// idle lanes run along masked.)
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
  ivec2 size = imageSize(outputReal);
  if (any(greaterThanEqual(p, size))) return;
  int n = pass.z;
  int halfLength = n >> 1;
  int o = DIRECTION == 0 ? p.x : p.y;
  if (o >= n) return;

  // Pass s merges sub-transforms of length m = 2^s into length 2m. Output
  // o = 2m blk + m r + k takes the inputs j = m blk + k and j + N / 2 (their
  // sum for r = 0, their difference for r = 1).
  int m = 1 << pass.x;
  int k = o & (m - 1);
  bool difference = (o & m) != 0;
  int j = ((o >> 1) & ~(m - 1)) + k;
  ivec2 pa = DIRECTION == 0 ? ivec2(j, p.y) : ivec2(p.x, j);
  ivec2 pb = pa + kAlong * halfLength;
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
  if (difference) w = -w;
  vec4 tRe = bRe * w.x - bIm * w.y;
  vec4 tIm = bRe * w.y + bIm * w.x;
  imageStore(outputReal, p, kScale * (aRe + tRe));
  imageStore(outputImaginary, p, kScale * (aIm + tIm));
}
