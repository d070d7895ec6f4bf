#version 450
#extension GL_GOOGLE_include_directive : require
// The glare lens: inside the circle of `radius` around `centre` (in target
// texels, as the pointer reports them) the lens image at t0 shows, outside it
// the current image at t1, both drawn unchanged. The edge is hard; the last
// two words of the block are not used.
#include "Drawing.glsl"

layout(binding = BINDING_SRV(1)) uniform texture2D image;

layout(std140, binding = BINDING_CB(0)) uniform GlareLensParameterBlock {
  vec2 centre;
  vec2 radius;
  vec2 targetSize;
};

void main() {
  vec2 offset = texCoord * targetSize - centre;
  if (dot(offset, offset) <= radius.x * radius.x) {
    color = SampleSource();
  } else {
    color = texture(sampler2D(image, linearSampler), texCoord);
  }
}
