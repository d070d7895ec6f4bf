// Common part of the drawing pixel shaders: the source at t0, the linear
// sampler at s0, the texture coordinate from the vertex shader (0, 0 at the
// source's top-left texel corner).
#include "Bindings.glsl"

layout(binding = BINDING_SRV(0)) uniform texture2D source;
layout(binding = BINDING_SAMPLER(0)) uniform sampler linearSampler;

layout(location = 0) in vec2 texCoord;
layout(location = 0) out vec4 color;

vec4 SampleSource() { return texture(sampler2D(source, linearSampler), texCoord); }
