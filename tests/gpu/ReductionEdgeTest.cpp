// Reductions on long, thin, tall and odd sources, whose pyramids have many
// levels and whose first level covers far more than the source: the extreme
// of each channel sits on an edge the first pass reaches last.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "tests/gpu/TextureOperationsFixture.h"

namespace Lumivex::testing {
namespace {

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

}  // namespace
}  // namespace Lumivex::testing
