#include <gtest/gtest.h>

#include "engine/glare/WavelengthToRgb.h"

namespace {

using Lumivex::ColorMatchingZ;
using Lumivex::WavelengthToRgb;

// Reference colours of monochromatic light; 0.01 covers the rounding of the
// quoted values (two to three digits), far below a wrong lobe or matrix row.
TEST(WavelengthToRgbTest, KnownWavelengths) {
  struct Case {
    float wavelength;
    float red, green, blue;
  };
  const Case cases[] = {
      {442.0f, 0.263f, 0.0f, 1.0f},
      {600.0f, 1.0f, 0.166f, 0.0f},
      {530.0f, 0.0f, 1.0f, 0.0f},
  };
  for (const Case& c : cases) {
    const auto rgb = WavelengthToRgb(c.wavelength);
    EXPECT_NEAR(rgb[0], c.red, 0.01f) << c.wavelength << " nm";
    EXPECT_NEAR(rgb[1], c.green, 0.01f) << c.wavelength << " nm";
    EXPECT_NEAR(rgb[2], c.blue, 0.01f) << c.wavelength << " nm";
  }
  // Blue saturates at 442 nm because z-bar exceeds 1.7 there.
  EXPECT_GT(ColorMatchingZ(442.0f), 1.7f);
}

TEST(WavelengthToRgbTest, EndsOfTheVisibleRangeAreNearlyBlack) {
  for (float channel : WavelengthToRgb(380.0f)) EXPECT_LT(channel, 0.01f);
  for (float channel : WavelengthToRgb(770.0f)) EXPECT_LT(channel, 1e-4f);
}

TEST(WavelengthToRgbTest, SweepStaysInUnitRangeAndIsBlackFarOutside) {
  for (float nm = 200.0f; nm <= 1200.0f; nm += 0.25f) {
    for (float channel : WavelengthToRgb(nm)) {
      ASSERT_GE(channel, 0.0f) << nm;
      ASSERT_LE(channel, 1.0f) << nm;
    }
  }
  // Far in the infrared every lobe underflows: the glare filter's black range.
  for (float channel : WavelengthToRgb(2000.0f)) EXPECT_EQ(channel, 0.0f);
}

}  // namespace
