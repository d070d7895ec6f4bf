#include <gtest/gtest.h>

#include "engine/WavelengthToRgb.h"

namespace {

using Lumivex::WavelengthToRgb;

// The approximate colours of known wavelengths: a tolerance of 0.01 holds the
// printed three decimals and the single-precision sums.
TEST(WavelengthToRgb, KnownColoursAndClamping) {
  struct Case {
    float nm, r, g, b;
  };
  const Case cases[] = {{442.0f, 0.263f, 0.0f, 1.0f}, {600.0f, 1.0f, 0.166f, 0.0f}, {530.0f, 0.0f, 1.0f, 0.0f}};
  for (const Case& c : cases) {
    const auto rgb = WavelengthToRgb(c.nm);
    EXPECT_NEAR(rgb[0], c.r, 0.01f) << c.nm;
    EXPECT_NEAR(rgb[1], c.g, 0.01f) << c.nm;
    EXPECT_NEAR(rgb[2], c.b, 0.01f) << c.nm;
  }
  // Before the clamp, z-bar at 442 nm exceeds 1.7 and red at 600 nm exceeds 2.
  EXPECT_GT(Lumivex::ColorMatchingZ(442.0f), 1.7f);
  for (float c : WavelengthToRgb(380.0f)) EXPECT_LT(c, 0.01f);
  for (float c : WavelengthToRgb(770.0f)) EXPECT_LT(c, 1e-4f);
  for (float nm = 200.0f; nm <= 1000.0f; nm += 0.5f) {
    for (float c : WavelengthToRgb(nm)) {
      EXPECT_GE(c, 0.0f);
      EXPECT_LE(c, 1.0f);
    }
  }
}

}  // namespace
