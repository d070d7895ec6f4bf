// Reductions against a CPU loop: the pyramid and its passes, and sums and
// extremes on sources of any size, down to long, thin, tall and odd ones whose
// pyramids have many levels and whose first level covers far more than the
// source, with the extreme of each channel on an edge the first pass reaches
// last.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>

#include "tests/gpu/TextureOperationsFixture.h"

namespace Lumivex::testing {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

struct Spot {
  uint32_t x, y;
};

// Channel 0 at the last texel, 1 at the end of the first row, 2 at the start
// of the last row, 3 at the first texel of the last (partial) 16 x 16 tile.
std::array<Spot, 4> EdgeSpots(uint32_t width, uint32_t height) {
  return {Spot{width - 1, height - 1}, Spot{width - 1, 0}, Spot{0, height - 1},
          Spot{(width - 1) / 16 * 16, (height - 1) / 16 * 16}};
}

Image WithSpots(Image image, const std::array<Spot, 4>& spots, float value) {
  for (uint32_t k = 0; k < 4; ++k) image.At(spots[k].x, spots[k].y, k) = value;
  return image;
}

TEST_F(TextureOperationsTest, ReductionsReachTheEdgesOfLongTallAndOddSources) {
  const struct { uint32_t width, height; } sizes[] = {{1000, 3}, {3, 1000}, {257, 129}, {129, 257}, {1, 33}, {2, 1}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height));
    const std::array<Spot, 4> spots = EdgeSpots(size.width, size.height);
    // Backgrounds that a texel read from outside the source (zero) would
    // change: minima of positive values, maxima of negative ones.
    const Image low = WithSpots(RandomImage(size.width, size.height, 4, 1, 2, 21), spots, 0.5f);
    const Image high = WithSpots(RandomImage(size.width, size.height, 4, -2, -1, 22), spots, -0.25f);
    const Image summed = WithSpots(RandomImage(size.width, size.height, 4, 0, 1, 23), spots, 64.0f);
    const RenderTexture lowTexture = Upload(low), highTexture = Upload(high), summedTexture = Upload(summed);
    const auto levels =
        operations.CreateReductionPyramid(device.Get(), size.width, size.height, DXGI_FORMAT_R32G32B32A32_FLOAT);
    ASSERT_FALSE(levels.empty());

    ASSERT_EQ(operations.Min(context.Get(), levels, lowTexture), S_OK);
    const Image minimum = Download(levels[0]);
    ASSERT_EQ(operations.Max(context.Get(), levels, highTexture), S_OK);
    const Image maximum = Download(levels[0]);
    ASSERT_EQ(operations.Sum(context.Get(), levels, summedTexture), S_OK);
    const Image sum = Download(levels[0]);
    for (uint32_t k = 0; k < 4; ++k) {
      SCOPED_TRACE("channel " + std::to_string(k));
      double expectedSum = 0;
      for (uint32_t y = 0; y < size.height; ++y) {
        for (uint32_t x = 0; x < size.width; ++x) expectedSum += summed.At(x, y, k);
      }
      // The spot is each channel's unique extreme: the result picks it exactly.
      EXPECT_EQ(minimum.values[k], 0.5f);
      EXPECT_EQ(maximum.values[k], -0.25f);
      // A tree of float additions two deep per level (at most 20 here) over
      // non-negative terms: within 20 ulp of the sum, under 2e-6 relative;
      // the spot alone is over 2e-3 of it.
      EXPECT_NEAR(sum.values[k], expectedSum, expectedSum * 2e-6);
    }
  }
}

TEST_F(TextureOperationsTest, ReductionPyramidLevelCounts) {
  const struct {
    uint32_t width, height;
    size_t levels;
  } cases[] = {{512, 512, 9}, {513, 2, 10}, {1000, 800, 10}, {2, 2, 1}, {1, 1, 0}};
  for (const auto& c : cases) {
    const std::vector<RenderTexture> levels =
        operations.CreateReductionPyramid(device.Get(), c.width, c.height, DXGI_FORMAT_R32_FLOAT);
    ASSERT_EQ(levels.size(), c.levels) << c.width << " x " << c.height;
    for (size_t k = 0; k < levels.size(); ++k) {
      EXPECT_EQ(levels[k].width, 1u << k);
      EXPECT_EQ(levels[k].height, 1u << k);
      EXPECT_EQ(levels[k].format, DXGI_FORMAT_R32_FLOAT);
    }
  }
}

TEST_F(TextureOperationsTest, ReductionPassesPerLevel) {
  const RenderTexture tiny = Upload(RandomImage(1, 1, 4, 0, 1));
  const uint64_t before = d3d11test::GetCounters(context.Get()).dispatches;
  EXPECT_EQ(operations.Sum(context.Get(), {}, tiny), S_OK);
  EXPECT_EQ(d3d11test::GetCounters(context.Get()).dispatches, before);

  const RenderTexture three = Upload(RandomImage(3, 3, 4, 0, 1));
  const auto levels = operations.CreateReductionPyramid(device.Get(), 3, 3, DXGI_FORMAT_R32G32B32A32_FLOAT);
  ASSERT_EQ(levels.size(), 2u);
  EXPECT_EQ(operations.Sum(context.Get(), levels, three), S_OK);
  EXPECT_EQ(d3d11test::GetCounters(context.Get()).dispatches, before + 2);
}

// Sum, minimum and maximum per channel, with the source's values chosen so
// that a texel from outside the source (zero) would change each result.
TEST_F(TextureOperationsTest, ReductionsMatchCpuOnAnySize) {
  const struct { uint32_t width, height; } sizes[] = {{1, 1}, {2, 2}, {3, 3}, {513, 2}, {640, 480}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height));
    const Image positive = RandomImage(size.width, size.height, 4, 1, 2, 5);
    const Image negative = RandomImage(size.width, size.height, 4, -2, -1, 6);
    const RenderTexture positiveTexture = Upload(positive);
    const RenderTexture negativeTexture = Upload(negative);
    auto levels =
        operations.CreateReductionPyramid(device.Get(), size.width, size.height, DXGI_FORMAT_R32G32B32A32_FLOAT);
    if (levels.empty()) continue;  // 1 x 1: the source itself is the result

    for (uint32_t k = 0; k < 4; ++k) {
      double sum = 0, minimum = kInf, maximum = -kInf;
      for (size_t i = k; i < positive.values.size(); i += 4) {
        sum += positive.values[i];
        minimum = std::min(minimum, double{positive.values[i]});
        maximum = std::max(maximum, double{negative.values[i]});
      }
      ASSERT_EQ(operations.Sum(context.Get(), levels, positiveTexture), S_OK);
      // Pairwise float sums: relative error about log2(n) ulp.
      EXPECT_NEAR(Download(levels[0]).values[k], sum, sum * 4e-6) << "sum, channel " << k;
      ASSERT_EQ(operations.Min(context.Get(), levels, positiveTexture), S_OK);
      EXPECT_EQ(Download(levels[0]).values[k], minimum) << "minimum, channel " << k;
      ASSERT_EQ(operations.Max(context.Get(), levels, negativeTexture), S_OK);
      EXPECT_EQ(Download(levels[0]).values[k], maximum) << "maximum, channel " << k;
    }
  }
}

TEST_F(TextureOperationsTest, ScalarSumAndNaNFreeExtremes) {
  Image field = RandomImage(33, 31, 1, -1, 1, 7);
  const RenderTexture fieldTexture = Upload(field);
  auto levels = operations.CreateReductionPyramid(device.Get(), 33, 31, DXGI_FORMAT_R32_FLOAT);
  ASSERT_EQ(operations.Sum(context.Get(), levels, fieldTexture), S_OK);
  double sum = 0, magnitude = 0;
  for (float v : field.values) sum += v, magnitude += std::fabs(v);
  EXPECT_NEAR(operations.ReadBackScalar(device.Get(), context.Get(), levels[0]), sum, magnitude * 4e-6);

  // A NaN texel takes no part in the minimum or the maximum.
  field.values[40] = kNaN;
  const RenderTexture withNaN = Upload(field);
  field.values[40] = 0.0f;
  ASSERT_EQ(operations.Min(context.Get(), levels, withNaN), S_OK);
  EXPECT_EQ(operations.ReadBackScalar(device.Get(), context.Get(), levels[0]),
            *std::min_element(field.values.begin(), field.values.end()));
  ASSERT_EQ(operations.Max(context.Get(), levels, withNaN), S_OK);
  EXPECT_EQ(operations.ReadBackScalar(device.Get(), context.Get(), levels[0]),
            *std::max_element(field.values.begin(), field.values.end()));
}

}  // namespace
}  // namespace Lumivex::testing
