// Common part of the contrast-domain tone-mapping passes: every texture is an
// R32_FLOAT scalar field; one thread per texel of the written image, groups of
// 16 x 16, threads beyond its edge store nothing. Sources read zero outside.
#include "../texture_operations/Compute.glsl"

// The transducer: a gradient G (a difference of log10 luminance) has the
// response R = 54.09288 |G|^0.4185 with the sign of G.
const float kTransducerGain = 54.09288;
const float kTransducerExponent = 0.41850;
