// Common part of the texture-operation compute shaders: groups of 16 x 16
// threads, one thread per target texel, and loads that read zero outside a
// source (the grid is rounded up to whole groups, so threads beyond an edge
// occur; they load zeros and store nothing).
#extension GL_EXT_samplerless_texture_functions : require
#include "Bindings.glsl"

layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

bool Inside(ivec2 p, ivec2 size) { return all(greaterThanEqual(p, ivec2(0))) && all(lessThan(p, size)); }

// The device reads zero outside an image (robust image access is required of
// it), so a fetch needs no test of its own; on the CPU device the test costs
// a tenth of a scalar pass.
vec4 Load(texture2D source, ivec2 p) { return texelFetch(source, p, 0); }

// Bit patterns: GLSL has no constant expression for these.
#define kInfinity uintBitsToFloat(0x7f800000u)
#define kNaN uintBitsToFloat(0x7fc00000u)
