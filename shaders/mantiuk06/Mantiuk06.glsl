// Common part of the contrast-domain tone-mapping passes: every texture is an
// R32_FLOAT scalar field; one thread per texel of the written image, groups of
// 16 x 16, threads beyond its edge store nothing. Sources read zero outside.
#include "../texture_operations/Compute.glsl"
