// Common part of the pupil's geometry shaders: the transforms at b0, the
// shape size at b1, and the emission of one corner in normalised device
// coordinates through the transforms.
#include "Bindings.glsl"

layout(std140, row_major, binding = BINDING_CB(0)) uniform PupilTransformBlock {
  mat4 view;
  mat4 projection;
};

layout(std140, binding = BINDING_CB(1)) uniform GlareParameterBlock { vec4 glareParameters; };

layout(location = 0) in vec2 point[];
// Position across the shape: x and y in -1 .. 1 from one side to the other.
layout(location = 0) out vec2 local;

void EmitCorner(vec2 position, vec2 across) {
  gl_Position = projection * (view * vec4(position, 0.0, 1.0));
  local = across;
  EmitVertex();
}
