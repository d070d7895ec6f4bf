#include <gtest/gtest.h>

#include <cmath>

#include "engine/glare/BrightPixelColours.h"
#include "engine/glare/GlareGeometry.h"

namespace {

using namespace Lumivex;

TEST(GlareGeometryTest, SizeTable) {
  struct Case {
    uint32_t width, height;
    uint32_t c, m, pupil, u, t;
  };
  // u and t hold the image plus half the filter, the window the shift keeps.
  const Case cases[] = {
      {100, 60, 120, 128, 256, 256, 128},
      {1024, 1024, 2048, 2048, 4096, 2048, 2048},
      {1024, 512, 1024, 1024, 2048, 2048, 1024},  // H + c / 2 = 1024 exactly
      {2048, 1024, 2048, 2048, 4096, 4096, 2048},
      {4000, 3000, 6000, 8192, 16384, 8192, 8192},
      {6000, 4000, 8000, 8192, 16384, 16384, 8192},
      {20, 12, 24, 32, 64, 32, 32},
      {21, 12, 24, 32, 64, 64, 32},        // W + c / 2 = 33
      {60, 100, 120, 128, 256, 128, 256},  // portrait: the sides swap
      {200, 20, 40, 64, 128, 256, 64},     // wide: each buffer side from its own image side
      {20, 200, 40, 64, 128, 64, 256},
      {1, 1, 2, 2, 4, 2, 2},
  };
  for (const Case& k : cases) {
    const GlareSizes s = ComputeGlareSizes(k.width, k.height);
    EXPECT_EQ(s.filterSide, k.c) << k.width << " x " << k.height;
    EXPECT_EQ(s.apertureSide, k.m) << k.width << " x " << k.height;
    EXPECT_EQ(s.pupilSide, k.pupil) << k.width << " x " << k.height;
    EXPECT_EQ(s.convolutionWidth, k.u) << k.width << " x " << k.height;
    EXPECT_EQ(s.convolutionHeight, k.t) << k.width << " x " << k.height;
  }
}

TEST(GlareGeometryTest, SizesTheDeviceCannotServeAreNamed) {
  constexpr uint32_t kLargest = 16384;
  EXPECT_EQ(GlareSizesProblem(ComputeGlareSizes(100, 60), kLargest), nullptr);
  EXPECT_EQ(GlareSizesProblem(ComputeGlareSizes(8, 5), kLargest), nullptr);  // m = 16, the smallest FFT
  EXPECT_NE(GlareSizesProblem(ComputeGlareSizes(8, 4), kLargest), nullptr);  // m = 8
  EXPECT_NE(GlareSizesProblem(ComputeGlareSizes(1, 1), kLargest), nullptr);
  // A short side of 4096 keeps the pupil at 16384; one more doubles it.
  EXPECT_EQ(GlareSizesProblem(ComputeGlareSizes(4096, 4096), 32768), nullptr);
  EXPECT_NE(GlareSizesProblem(ComputeGlareSizes(4097, 4097), kLargest), nullptr);
  // A wide panorama: small filter, convolution width beyond the device.
  EXPECT_NE(GlareSizesProblem(ComputeGlareSizes(16200, 200), kLargest), nullptr);
  EXPECT_EQ(GlareSizesProblem(ComputeGlareSizes(16000, 200), kLargest), nullptr);  // 16200 wide, 16384 buffers
  EXPECT_EQ(GlareSizesProblem(ComputeGlareSizes(8000, 200), kLargest), nullptr);
  // Huge sides do not overflow into small sizes.
  const GlareSizes huge = ComputeGlareSizes(0xFFFFFFFFu, 0xFFFFFFFFu);
  EXPECT_GT(huge.apertureSide, kLargest);
  EXPECT_NE(GlareSizesProblem(huge, kLargest), nullptr);
}

TEST(GlareGeometryTest, ParticleNumbersCoverTheirRangeOnly) {
  ParticleRandom random;
  int lowest = 32767, highest = 0;
  for (int i = 0; i < 200000; ++i) {
    const int r = random.Next();
    ASSERT_GE(r, 0);
    ASSERT_LE(r, ParticleRandom::kMax);
    lowest = std::min(lowest, r);
    highest = std::max(highest, r);
  }
  EXPECT_LT(lowest, 16);
  EXPECT_GT(highest, 32767 - 16);
}

TEST(GlareGeometryTest, ParticlesStayInTheirRegionsAndTheSequenceContinues) {
  ParticleRandom random;
  const PupilPoints scattered = ScatteredParticles(random);
  const PupilPoints first = CentralParticles(random);
  const PupilPoints second = CentralParticles(random);
  ASSERT_EQ(scattered.size(), 200u);
  ASSERT_EQ(first.size(), 200u);
  for (auto [x, y] : scattered) {
    EXPECT_GE(x, -1.0f);
    EXPECT_LE(x, 1.0f);
    EXPECT_GE(y, -1.0f);
    EXPECT_LE(y, 1.0f);
  }
  bool beyondCentralDisc = false;
  for (auto [x, y] : scattered) beyondCentralDisc |= x * x + y * y > 0.16f;
  EXPECT_TRUE(beyondCentralDisc);
  for (const PupilPoints* set : {&first, &second}) {
    for (auto [x, y] : *set) EXPECT_LE(y * y + x * x, 0.16000001f);
  }
  // One sequence: the second disc set is not a repeat of the first.
  EXPECT_NE(first, second);
}

TEST(GlareGeometryTest, ParticlePositionsComeFromTheSequenceInOrder) {
  // Each coordinate takes the next number r of the one sequence: x before y,
  // over the whole target (2r / 32767 - 1), or in the disc of radius 0.4
  // (0.8r / 32767 - 0.4), drawn again, both anew, while outside the disc.
  ParticleRandom random;
  ParticleRandom numbers = random;
  auto next = [&numbers] { return static_cast<float>(numbers.Next()); };
  const PupilPoints scattered = ScatteredParticles(random);
  for (size_t i = 0; i < scattered.size(); ++i) {
    const float x = next() * 2.0f / 32767.0f - 1.0f;
    const float y = next() * 2.0f / 32767.0f - 1.0f;
    ASSERT_EQ(scattered[i], std::make_pair(x, y)) << "scattered particle " << i;
  }
  int redrawn = 0;
  for (int set = 0; set < 2; ++set) {
    const PupilPoints central = CentralParticles(random);
    for (size_t i = 0; i < central.size(); ++i) {
      float x = 0.0f, y = 0.0f;
      for (;;) {
        x = next() * 0.8f / 32767.0f - 0.4f;
        y = next() * 0.8f / 32767.0f - 0.4f;
        if (y * y + x * x <= 0.16000001f) break;
        ++redrawn;
      }
      ASSERT_EQ(central[i], std::make_pair(x, y)) << "central set " << set << ", particle " << i;
    }
  }
  // About a fifth of the square lies outside the disc.
  EXPECT_GT(redrawn, 40);
}

TEST(GlareGeometryTest, FibresGoRoundOnce) {
  const PupilPoints fibres = FibrePoints();
  ASSERT_EQ(fibres.size(), 200u);
  EXPECT_EQ(fibres[0].first, 0.0f);
  EXPECT_NEAR(fibres[100].first, 3.14159265f, 1e-6f);
  EXPECT_NEAR(fibres[199].first + 6.2831855f / 200.0f, 6.2831855f, 1e-5f);
  for (auto [angle, zero] : fibres) EXPECT_EQ(zero, 0.0f);
}

TEST(GlareGeometryTest, PupilTransformsAreStoredRowByRowAndMapXYUnchanged) {
  const PupilTransformBlock block = MakePupilTransformBlock();
  const std::array<float, 16> view = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 0, 0, 0, 1};
  const std::array<float, 16> projection = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, -1, 0, 0, 0, 1};
  for (int i = 0; i < 16; ++i) {
    EXPECT_NEAR(block.view[i], view[i], 1e-6f) << "view word " << i;
    EXPECT_NEAR(block.projection[i], projection[i], 1e-6f) << "projection word " << i;
  }
}

TEST(GlareGeometryTest, FilterWavelengthsSpanTheRange) {
  EXPECT_EQ(FilterWavelength(380.0f, 770.0f, 0), 380.0f);
  EXPECT_EQ(FilterWavelength(380.0f, 770.0f, 32), 770.0f);
  EXPECT_EQ(FilterWavelength(500.0f, 500.0f, 17), 500.0f);
  // Every one of the 33 wavelengths, evenly spaced; 1e-4 nm is a few float32
  // steps at 800 nm, far below the spacing of 12 nm.
  for (int j = 0; j < 33; ++j) {
    EXPECT_NEAR(FilterWavelength(380.0f, 770.0f, j), 380.0 + 390.0 * j / 32.0, 1e-4) << j;
    EXPECT_NEAR(FilterWavelength(433.0f, 701.0f, j), 433.0 + 268.0 * j / 32.0, 1e-4) << j;
  }
}

TEST(BrightPixelColoursTest, OnlyPixelsBrightInEveryChannelTakeTheInputColour) {
  const float nan = std::nanf("");
  std::vector<float> bright = {
      1,    1, 1, 1,      // bright: takes the input
      0.5f, 2, 0, 1,      // zero blue: keeps its colour
      0,    0, 0, 0,      // dark
      nan,  1, 1, 1,      // a NaN fails the test
      3,    3, 3, 0.25f,  // alpha stays
  };
  const std::vector<float> input = {
      10, 20, 30, 40, 11, 21, 31, 41, 12, 22, 32, 42, 13, 23, 33, 43, 14, 24, 34, 44,
  };
  RecolourBrightPixels(bright, input);
  const std::vector<float> expected = {10, 20, 30, 1, 0.5f, 2, 0, 1, 0, 0, 0, 0, 0, 1, 1, 1, 14, 24, 34, 0.25f};
  for (size_t i = 0; i < expected.size(); ++i) {
    if (i == 12) {
      EXPECT_TRUE(std::isnan(bright[i]));
    } else {
      EXPECT_EQ(bright[i], expected[i]) << "value " << i;
    }
  }
}

}  // namespace
