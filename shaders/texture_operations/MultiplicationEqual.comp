#version 450
#extension GL_GOOGLE_include_directive : require
#define SOURCE
#include "InPlace.glsl"

float Operate(float value, ivec2 p) { return value * Load(source, p).r; }
