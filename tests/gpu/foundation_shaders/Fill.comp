// Writes the constant value of b0 into every texel of u0.
#version 450
layout(local_size_x = 16, local_size_y = 16) in;
layout(set = 0, binding = 0) uniform Parameters { vec4 value; };
layout(set = 0, binding = 48, rgba32f) uniform writeonly image2D target;

void main() {
  const ivec2 texel = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(texel, imageSize(target)))) return;
  imageStore(target, texel, value);
}
