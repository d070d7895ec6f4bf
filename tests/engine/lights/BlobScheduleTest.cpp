// The blob search's level count and its ring of three responses.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <vector>

#include "engine/lights/BlobDetection.h"

namespace Lumivex {
namespace {

TEST(BlobScheduleTest, LevelCountFollowsTheShorterSide) {
  struct Case {
    uint32_t width, height, levels;
  };
  const std::vector<Case> cases = {
      {1920, 1080, 27}, {512, 512, 22}, {64, 64, 10}, {14, 14, 1}, {14, 4000, 1},
      {4000, 14, 1},    {1, 1, 1},      {0, 0, 1},    {15, 15, 2}, {20, 20, 4},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BlobLevelCount(c.width, c.height), c.levels) << c.width << " x " << c.height;
  }
  EXPECT_EQ(BlobScaleStep(), 1.1892071f);
  EXPECT_EQ(BlobSqrt2(), 1.4142135f);
}

TEST(BlobScheduleTest, EachResponseIsComputedOnceAndFeedsItsNeighbours) {
  for (uint32_t levels : {1u, 2u, 3u, 10u, 27u}) {
    SCOPED_TRACE(levels);
    const std::vector<BlobLevelStep> steps = BlobSchedule(levels);
    ASSERT_EQ(steps.size(), levels);
    std::map<uint32_t, int> computed;
    for (uint32_t n = 0; n < levels; ++n) {
      const BlobLevelStep& step = steps[n];
      for (const BlobResponseJob& job : step.responses) {
        ++computed[job.level];
        ASSERT_LT(job.slot, 3u);
        // Level m's response is made at the scale of level m - 1 times k.
        const float expected =
            job.level == 0 ? 1.0f
                           : static_cast<float>(std::pow(double{BlobScaleStep()}, job.level - 1.0)) * BlobScaleStep();
        EXPECT_EQ(job.scale, expected) << "level " << job.level;
      }
      // t0 level n; t1 level n - 1 (level 1 at the first level); t2 level n + 1 (n - 1 at the last).
      const uint32_t below = n == 0 ? 1 : n - 1;
      const uint32_t above = n + 1 < levels ? n + 1 : (n == 0 ? 1 : n - 1);
      EXPECT_EQ(step.inputLevels, (std::array<uint32_t, 3>{n, below, above})) << "level " << n;
      EXPECT_EQ(step.sigma, static_cast<float>(std::pow(double{BlobScaleStep()}, double(n))));
      EXPECT_EQ(step.radius, step.sigma * BlobSqrt2());
    }
    // Levels 0 .. N - 1 each once; a single level also needs level 1.
    size_t total = 0;
    for (const auto& [level, count] : computed) {
      EXPECT_EQ(count, 1) << "level " << level;
      total += count;
    }
    EXPECT_EQ(total, levels == 1 ? 2u : levels);
    EXPECT_EQ(steps.front().radius, BlobSqrt2());
  }
}

}  // namespace
}  // namespace Lumivex
