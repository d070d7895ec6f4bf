#version 450
#extension GL_GOOGLE_include_directive : require
#include "ElementWise.glsl"

vec4 Operate(ivec2 p) { return Load(source, p); }
