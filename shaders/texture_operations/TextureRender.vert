#version 450
#extension GL_GOOGLE_include_directive : require
// Places the unit quad over the whole viewport: vertex (0, 0) bottom-left,
// (1, 1) top-right. Texture rows run from the top, so v is flipped: a source
// lands upright and, in a target of its size, texel for texel.
#include "Bindings.glsl"

layout(location = 0) in vec2 TEXCOORD0;

// Both matrices are stored as the transposes of row-vector matrices, i.e.
// row by row as column-vector matrices.
layout(std140, row_major, binding = BINDING_CB(0)) uniform ViewProjectionBlock {
  mat4 view;
  mat4 projection;
};

layout(location = 0) out vec2 texCoord;

void main() {
  gl_Position = projection * (view * vec4(TEXCOORD0, 0.0, 1.0));
  texCoord = vec2(TEXCOORD0.x, 1.0 - TEXCOORD0.y);
}
