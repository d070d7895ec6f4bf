// One level of a reduction pyramid: target texel (i, j) combines the 2 x 2
// block (2i, 2j) .. (2i + 1, 2j + 1) of the source, all four channels.
// Texels outside the source (the first level of a source that is not a square
// power of two) take the operation's identity, so they never take part.
//
// Before including, a program defines IDENTITY and vec4 Combine(vec4, vec4),
// and ZERO_IDENTITY when the identity is 0.
#define ROWS_PER_THREAD 4
#include "Compute.glsl"

layout(binding = BINDING_UAV(0)) uniform writeonly image2D target;
layout(binding = BINDING_SRV(0)) uniform texture2D source;

vec4 Combine(vec4 a, vec4 b);

// A zero identity is what the device reads outside anyway (Load), without the test.
#ifdef ZERO_IDENTITY
vec4 LoadOrIdentity(ivec2 p, ivec2 size) { return Load(source, p); }
#else
vec4 LoadOrIdentity(ivec2 p, ivec2 size) { return Inside(p, size) ? texelFetch(source, p, 0) : vec4(IDENTITY); }
#endif

void main() {
  ivec2 first = FirstTexel(), targetSize = imageSize(target);
  if (first.x >= targetSize.x) return;
  ivec2 size = textureSize(source, 0);
  [[unroll]] for (int i = 0; i < ROWS_PER_THREAD; ++i) {
    ivec2 p = first + ivec2(0, i);
    if (p.y >= targetSize.y) return;
    ivec2 q = 2 * p;
    vec4 top = Combine(LoadOrIdentity(q, size), LoadOrIdentity(q + ivec2(1, 0), size));
    vec4 bottom = Combine(LoadOrIdentity(q + ivec2(0, 1), size), LoadOrIdentity(q + ivec2(1, 1), size));
    imageStore(target, p, Combine(top, bottom));
  }
}
