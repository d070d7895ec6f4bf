// Common part of the texture-operation compute shaders: groups cover 16 x 16
// target texels, and loads read zero outside a source (the grid is rounded up
// to whole groups, so texels beyond an edge occur; they load zeros and store
// nothing).
#extension GL_EXT_samplerless_texture_functions : require
#extension GL_EXT_control_flow_attributes : require
#include "Bindings.glsl"

// One thread a texel unless a program defines ROWS_PER_THREAD (2, 4, 8 or 16)
// before including: each thread then handles that many texels of a column,
// and a group of 16 x (16 / ROWS_PER_THREAD) threads still covers a 16 x 16
// tile, so the dispatched grid is the same. On the CPU device a thread costs
// more than the texels a scalar pass moves (a fifth fewer instructions with
// four a thread), and neighbouring rows can share their loads.
#ifndef ROWS_PER_THREAD
#define ROWS_PER_THREAD 1
#endif
layout(local_size_x = 16, local_size_y = 16 / ROWS_PER_THREAD, local_size_z = 1) in;

// The top texel of this thread's column.
ivec2 FirstTexel() { return ivec2(gl_GlobalInvocationID.x, gl_GlobalInvocationID.y * ROWS_PER_THREAD); }

bool Inside(ivec2 p, ivec2 size) { return all(greaterThanEqual(p, ivec2(0))) && all(lessThan(p, size)); }

// The device reads zero outside an image (robust image access is required of
// it), so a fetch needs no test of its own; on the CPU device the test costs
// a tenth of a scalar pass.
vec4 Load(texture2D source, ivec2 p) { return texelFetch(source, p, 0); }

// Bit patterns: GLSL has no constant expression for these.
#define kInfinity uintBitsToFloat(0x7f800000u)
#define kNaN uintBitsToFloat(0x7fc00000u)
