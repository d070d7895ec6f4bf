// Common part of the contrast-domain tone-mapping passes: every texture is an
// R32_FLOAT scalar field. Each thread handles ROWS_PER_THREAD texels of one
// column of the written image, so groups of 16 x 4 threads cover 16 x 16
// tiles; texels beyond its edge are not stored. Sources read zero outside.
#define ROWS_PER_THREAD 4
#include "../texture_operations/Compute.glsl"
