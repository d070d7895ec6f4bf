#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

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

// The colour-matching fit and the sRGB matrix evaluated here in double
// precision, lobe by lobe.
double Lobe(double nm, double mu, double left, double right) {
  const double t = (nm - mu) * (nm < mu ? left : right);
  return std::exp(-0.5 * t * t);
}
double FitX(double nm) {
  return 1.056 * Lobe(nm, 599.8, 0.0264, 0.0323) + 0.362 * Lobe(nm, 442.0, 0.0624, 0.0374) -
         0.065 * Lobe(nm, 501.1, 0.0490, 0.0382);
}
double FitY(double nm) { return 0.821 * Lobe(nm, 568.8, 0.0213, 0.0247) + 0.286 * Lobe(nm, 530.9, 0.0613, 0.0322); }
double FitZ(double nm) { return 1.217 * Lobe(nm, 437.0, 0.0845, 0.0278) + 0.681 * Lobe(nm, 459.0, 0.0385, 0.0725); }

TEST(WavelengthToRgbTest, FitAndMatrixAcrossTheSpectrum) {
  // Both sides of every lobe's peak, and colours where no channel clamps.
  for (float nm = 390.0f; nm <= 720.0f; nm += 7.5f) {
    SCOPED_TRACE(nm);
    const double x = FitX(nm), y = FitY(nm), z = FitZ(nm);
    // Single-precision lobes: a few 1e-7 of values below 2.
    EXPECT_NEAR(Lumivex::ColorMatchingX(nm), x, 1e-5);
    EXPECT_NEAR(Lumivex::ColorMatchingY(nm), y, 1e-5);
    EXPECT_NEAR(ColorMatchingZ(nm), z, 1e-5);
    const double rgb[3] = {3.2406254 * x - 1.537208 * y - 0.4986286 * z, 1.8757561 * y - 0.9689307 * x + 0.0415175 * z,
                           0.0557101 * x - 0.2040211 * y + 1.0569959 * z};
    const auto result = WavelengthToRgb(nm);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(result[c], std::clamp(rgb[c], 0.0, 1.0), 1e-5) << "channel " << c;
  }
}

}  // namespace
