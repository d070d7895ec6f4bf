#version 450
#extension GL_GOOGLE_include_directive : require
// The bright pixels: a pixel inside the blob mask (mask value above one half)
// whose input luminance exceeds `threshold`. It gets the tone-mapped colour
// with each channel raised to at least kFloor, so that every bright pixel has
// red, green and blue above 0 (the sign by which later stages recognise it)
// even where the tone-mapped colour is black or not a number; alpha 1.
// Every other pixel gets 0 in all four channels. A NaN luminance is not bright.
#include "../texture_operations/Compute.glsl"

layout(binding = BINDING_SRV(0)) uniform texture2D inputImage;
layout(binding = BINDING_SRV(1)) uniform texture2D toneMapped;
layout(binding = BINDING_SRV(2)) uniform texture2D blobMask;
layout(binding = BINDING_UAV(0), rgba32f) uniform writeonly image2D brightPixels;
layout(std140, binding = BINDING_CB(0)) uniform BlobParameterBlock {
  float radius;
  float threshold;
  vec2 reserved;
}
parameters;

// One percent of the display range: visible in the overlay, small beside the
// colours of real light sources.
const float kFloor = 0.01;

void main() {
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  if (!Inside(p, imageSize(brightPixels))) return;
  vec3 c = Load(inputImage, p).rgb;
  float luminance = (0.7152 * c.g + 0.2126 * c.r) + 0.0722 * c.b;
  vec4 result = vec4(0.0);
  if (Load(blobMask, p).r > 0.5 && luminance > parameters.threshold) {
    vec3 t = Load(toneMapped, p).rgb;
    // Written as comparisons so a NaN channel takes the floor too.
    result = vec4(t.r > kFloor ? t.r : kFloor, t.g > kFloor ? t.g : kFloor, t.b > kFloor ? t.b : kFloor, 1.0);
  }
  imageStore(brightPixels, p, result);
}
