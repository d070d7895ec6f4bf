#version 450
#extension GL_GOOGLE_include_directive : require
#include "InPlace.glsl"

float Operate(float value, ivec2 p) { return value * parameters.first.x; }
