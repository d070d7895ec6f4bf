#version 450
#extension GL_GOOGLE_include_directive : require
// value = first weight (word 0) x value + second weight (word 1) x source.
#define SOURCE
#include "InPlace.glsl"

float Operate(float value, ivec2 p) { return parameters.first.x * value + parameters.first.y * Load(source, p).r; }
