#version 450
#extension GL_GOOGLE_include_directive : require
// -Infinity is the identity; NaN texels are ignored, as the maximum of Direct3D
// shaders does.
#define IDENTITY (-kInfinity)
#include "Reduction.glsl"

vec4 Combine(vec4 a, vec4 b) { return max(mix(a, vec4(-kInfinity), isnan(a)), mix(b, vec4(-kInfinity), isnan(b))); }
