// The sizes of the glare filter and its convolution, the pupil's point lists
// and the constant blocks of the pupil draws: plain CPU data, no device.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "gpu/TextureOperations.h"

namespace Lumivex {

struct GlareSizes {
  uint32_t filterSide = 0;         // c: twice the image's shorter side
  uint32_t apertureSide = 0;       // m: smallest power of two >= c
  uint32_t pupilSide = 0;          // 2m: the pupil is drawn at double resolution
  uint32_t convolutionWidth = 0;   // u: smallest power of two >= W + c / 2
  uint32_t convolutionHeight = 0;  // t: smallest power of two >= H + c / 2
};

GlareSizes ComputeGlareSizes(uint32_t width, uint32_t height);

// Smallest power of two not below the request (1 for 0); requests above 2^31
// give 2^31, which no device serves.
uint32_t NextPowerOfTwo(uint64_t request);

// The FFT's smallest side: its passes run in groups of 16.
constexpr uint32_t kSmallestFftSide = 16;

// Empty when the sizes can be served: otherwise says which size cannot (an FFT
// side below its smallest, or a texture beyond the device's largest side).
const char* GlareSizesProblem(const GlareSizes& sizes, uint32_t largestTextureSide);

// Integers 0 to 32767 from one sequence (the classic linear congruential
// recurrence); the panel keeps one for the whole process and never reseeds it.
class ParticleRandom {
 public:
  static constexpr int32_t kMax = 32767;
  int32_t Next();

 private:
  uint32_t state = 1;
};

using PupilPoints = std::vector<std::pair<float, float>>;

constexpr size_t kPupilPointCount = 200;

// (angle, 0) for each of the 200 fibres, the angle in radians.
PupilPoints FibrePoints();
// 200 positions over the whole target, x then y from successive numbers.
PupilPoints ScatteredParticles(ParticleRandom& random);
// 200 positions in the disc of radius 0.4; a point outside is drawn again.
PupilPoints CentralParticles(ParticleRandom& random);

// View and projection of the pupil draws, stored as the quad's are (row by
// row): together they map x and y unchanged, so pupil points are given in
// normalised device coordinates.
using PupilTransformBlock = ViewProjectionBlock;
PupilTransformBlock MakePupilTransformBlock();

struct GlareParameterBlock {
  float values[4];
};
static_assert(sizeof(GlareParameterBlock) == 16);

constexpr float kFibreWidth = 0.005859375f;
constexpr float kScatteredParticleSize = 0.0234375f;
constexpr float kCentralParticleSize = 0.0078125f;
constexpr float kPupilRadius = 0.9f;  // the E pass's parameter

// Wavelength j of the 33 the filter sums, in nanometres.
float FilterWavelength(float from, float to, int j);
constexpr int kFilterWavelengthCount = 33;

}  // namespace Lumivex
