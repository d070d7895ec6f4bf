#version 450
#extension GL_GOOGLE_include_directive : require
#define IDENTITY 0.0
#define ZERO_IDENTITY
#include "Reduction.glsl"

vec4 Combine(vec4 a, vec4 b) { return a + b; }
