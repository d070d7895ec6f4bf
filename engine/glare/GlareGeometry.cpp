#include "engine/glare/GlareGeometry.h"

#include <algorithm>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <glm/mat4x4.hpp>

namespace Lumivex {

uint32_t NextPowerOfTwo(uint64_t request) {
  uint64_t size = 1;
  while (size < request && size < (uint64_t{1} << 31)) size *= 2;
  return static_cast<uint32_t>(size);
}

GlareSizes ComputeGlareSizes(uint32_t width, uint32_t height) {
  GlareSizes s;
  const uint64_t c = 2 * uint64_t{std::min(width, height)};
  s.filterSide = static_cast<uint32_t>(std::min<uint64_t>(c, uint64_t{1} << 31));
  s.apertureSide = NextPowerOfTwo(c);
  s.pupilSide = static_cast<uint32_t>(std::min<uint64_t>(2 * uint64_t{s.apertureSide}, uint64_t{1} << 31));
  // The image and the c x c filter both start at the buffers' top-left
  // corner; the kept W x H result is the window from c / 2 on. The linear
  // convolution is nonzero on [0, W + c - 1), so along a side of u the
  // circular one at n adds in the linear one at n + u, which is nonzero only
  // for n < W + c - 1 - u: with u >= W + c / 2 that is below c / 2, before the
  // window, and the window ends at W + c / 2 <= u. The kept region is free of
  // wrap-around without holding the whole linear result.
  s.convolutionWidth = NextPowerOfTwo(uint64_t{width} + c / 2);
  s.convolutionHeight = NextPowerOfTwo(uint64_t{height} + c / 2);
  return s;
}

const char* GlareSizesProblem(const GlareSizes& s, uint32_t largestTextureSide) {
  if (s.apertureSide < kSmallestFftSide) return "the glare filter is smaller than the FFT's smallest side";
  if (s.pupilSide > largestTextureSide) return "the pupil image exceeds the device's largest texture";
  if (s.convolutionWidth > largestTextureSide || s.convolutionHeight > largestTextureSide) {
    return "the glare convolution exceeds the device's largest texture";
  }
  return nullptr;
}

int32_t ParticleRandom::Next() {
  state = state * 1103515245u + 12345u;
  return static_cast<int32_t>((state / 65536u) % 32768u);
}

PupilPoints FibrePoints() {
  PupilPoints points(kPupilPointCount);
  for (size_t i = 0; i < kPupilPointCount; ++i) {
    points[i] = {static_cast<float>(i) * 6.2831855f / 200.0f, 0.0f};
  }
  return points;
}

PupilPoints ScatteredParticles(ParticleRandom& random) {
  PupilPoints points(kPupilPointCount);
  for (auto& [x, y] : points) {
    x = static_cast<float>(random.Next()) * 2.0f / 32767.0f - 1.0f;
    y = static_cast<float>(random.Next()) * 2.0f / 32767.0f - 1.0f;
  }
  return points;
}

PupilPoints CentralParticles(ParticleRandom& random) {
  PupilPoints points(kPupilPointCount);
  for (auto& [x, y] : points) {
    do {
      x = static_cast<float>(random.Next()) * 0.8f / 32767.0f - 0.4f;
      y = static_cast<float>(random.Next()) * 0.8f / 32767.0f - 0.4f;
    } while (y * y + x * x > 0.16000001f);
  }
  return points;
}

PupilTransformBlock MakePupilTransformBlock() {
  // Left-handed look-to from (0, 0, -1) along +z, and an orthographic
  // projection 2 x 2 with near 1 and far 2. GLM builds column-vector
  // matrices; the block stores their rows (the row-vector matrices transposed).
  const glm::mat4 view =
      glm::lookAtLH(glm::vec3(0.0f, 0.0f, -1.0f), glm::vec3(0.0f, 0.0f, 0.0f), glm::vec3(0.0f, 1.0f, 0.0f));
  const glm::mat4 projection = glm::orthoLH_ZO(-1.0f, 1.0f, -1.0f, 1.0f, 1.0f, 2.0f) * glm::mat4(1.0f);
  PupilTransformBlock block{};
  const glm::mat4 viewRows = glm::transpose(view);
  const glm::mat4 projectionRows = glm::transpose(projection);
  std::copy_n(glm::value_ptr(viewRows), 16, block.view.begin());
  std::copy_n(glm::value_ptr(projectionRows), 16, block.projection.begin());
  return block;
}

float FilterWavelength(float from, float to, int j) { return (to - from) * static_cast<float>(j) * 0.03125f + from; }

}  // namespace Lumivex
