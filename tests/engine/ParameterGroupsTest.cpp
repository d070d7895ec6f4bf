/*
 * Checks the parameter groups and their ChangeTracker. A new tracker has every flag raised except
 * the wavelength flag. StoreIfDifferent stores and reports a change by IEEE inequality for floats
 * and by pointer identity for handles. Raising a value flag also raises its group's flag.
 * ClearFlagsNotRaisedSince uses a Counts() snapshot to clear only the flags nobody raised after
 * that snapshot.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/ParameterGroups.h"

namespace Lumivex {

// Handles are compared by identity only; the type stays incomplete here.
class ColorMap {};

namespace {

// A new image must be fully processed, so everything starts raised; the wavelength value flag
// starts lowered while its group flag starts raised.
TEST(ParameterGroups, InitialFlagsAndValues) {
  GlareParameters glare;
  BlobParameters blob;
  OutputParameters output;
  Mantiuk06Parameters mantiuk06;
  ChangeTracker tracker(glare, blob, output, mantiuk06);
  ParameterFlags expected;
  expected.fill(true);
  expected[kWavelengthChanged] = false;
  EXPECT_EQ(tracker.Flags(), expected);
  EXPECT_EQ(mantiuk06.contrastFactor, 0.4f);
  EXPECT_EQ(output.selectedColorMap, nullptr);
}

// Handles compare by identity: twin is an equal-looking but distinct object, so it counts as a
// change, and null replacing null does not.
TEST(ParameterGroups, StoreIfDifferentUsesIeeeInequalityAndIdentity) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  float value = nan;
  EXPECT_TRUE(StoreIfDifferent(value, nan));  // NaN never equals NaN
  EXPECT_TRUE(StoreIfDifferent(value, 1.0f));
  EXPECT_FALSE(StoreIfDifferent(value, 1.0f));
  float zero = 0.0f;
  EXPECT_FALSE(StoreIfDifferent(zero, -0.0f));  // IEEE: +0 == -0

  auto first = std::make_shared<ColorMap>();
  auto twin = std::make_shared<ColorMap>();
  std::shared_ptr<ColorMap> held;
  EXPECT_TRUE(StoreIfDifferent(held, first));
  EXPECT_FALSE(StoreIfDifferent(held, first));
  EXPECT_TRUE(StoreIfDifferent(held, twin));
  EXPECT_EQ(held, twin);
  EXPECT_TRUE(StoreIfDifferent(held, std::shared_ptr<ColorMap>()));
  EXPECT_FALSE(StoreIfDifferent(held, std::shared_ptr<ColorMap>()));
}

// The groups are declared before tracker, and members are initialised in declaration order, so the
// groups exist when tracker binds to them.
class Tracked : public ::testing::Test {
 protected:
  // A snapshot taken now means no flag was raised since, so every flag is cleared.
  void ClearAll() { tracker.ClearFlagsNotRaisedSince(tracker.Counts()); }
  GlareParameters glare;
  BlobParameters blob;
  OutputParameters output;
  Mantiuk06Parameters mantiuk06;
  ChangeTracker tracker{glare, blob, output, mantiuk06};
};

TEST_F(Tracked, RaiseSetsTheValueAndItsGroupOnly) {
  // Each value flag is paired with the group flag it must also raise, and no other flag may
  // change.
  const std::pair<ParameterFlag, ParameterFlag> cases[] = {
      {kWavelengthChanged, kGlareChanged},         {kBlobThresholdChanged, kBlobChanged},
      {kLightThresholdChanged, kBlobChanged},      {kGammaCorrectionChanged, kOutputChanged},
      {kSelectedColorMapChanged, kOutputChanged},  {kColorMapReversedChanged, kOutputChanged},
      {kContrastFactorChanged, kMantiuk06Changed},
  };
  for (const auto& [value, group] : cases) {
    ClearAll();
    tracker.Raise(value);
    // Value-initialised, so every flag starts false and only the two set below are expected.
    ParameterFlags expected{};
    expected[value] = true;
    expected[group] = true;
    EXPECT_EQ(tracker.Flags(), expected) << value;
  }
}

TEST_F(Tracked, NewImageRaisesAllButTheGlareGroup) {
  ClearAll();
  tracker.RaiseAllButGlare();
  EXPECT_FALSE(glare.changed);
  EXPECT_FALSE(glare.wavelengthChanged);
  EXPECT_TRUE(blob.changed && blob.blobThresholdChanged && blob.lightThresholdChanged);
  EXPECT_TRUE(output.changed && output.gammaCorrectionChanged && output.displayOutputChanged &&
              output.showIntermediateResultsChanged && output.glareIntensityChanged &&
              output.inverseOutputGammaChanged && output.colorMapReversedChanged && output.selectedColorMapChanged);
  EXPECT_TRUE(mantiuk06.changed && mantiuk06.contrastFactorChanged);
}

// Raising a flag after the snapshot keeps it raised through the clear, whether it was already set
// (contrast factor) or new (glare intensity); flags raised only before the snapshot (blob
// threshold) are cleared.
TEST_F(Tracked, ARunClearsOnlyWhatNobodyRaisedAgainWhileItWorked) {
  ClearAll();
  tracker.Raise(kContrastFactorChanged);
  tracker.Raise(kBlobThresholdChanged);
  const ChangeTracker::RaiseCounts started = tracker.Counts();
  // A request arrives while the run works: the same flag again, and a new one.
  tracker.Raise(kContrastFactorChanged);
  tracker.Raise(kGlareIntensityChanged);
  tracker.ClearFlagsNotRaisedSince(started);
  EXPECT_TRUE(mantiuk06.contrastFactorChanged && mantiuk06.changed);
  EXPECT_TRUE(output.glareIntensityChanged && output.changed);
  EXPECT_FALSE(blob.blobThresholdChanged || blob.changed);
  // The next run, with nothing new, clears the rest.
  tracker.ClearFlagsNotRaisedSince(tracker.Counts());
  EXPECT_EQ(tracker.Flags(), ParameterFlags{});
}

}  // namespace
}  // namespace Lumivex
