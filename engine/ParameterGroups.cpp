/*
 * Keeps the change flags of the four parameter groups and counts every raise. Raise sets a value's
 * flag together with its group's, and FlagRef maps each enum position to the bool it names. A run
 * snapshots Counts() at its start and later passes the snapshot to ClearFlagsNotRaisedSince, so
 * raises made while it worked survive.
 */
#include "engine/ParameterGroups.h"

namespace Lumivex {

namespace {

ParameterFlag GroupOf(ParameterFlag flag) {
  // Relies on the enum order, each group flag followed by its value flags: kGlareIntensityChanged
  // (9) passes 1 and 4 and stops at 12, giving kOutputChanged. A group flag maps to itself, so
  // raising one counts it twice.
  if (flag <= kWavelengthChanged) return kGlareChanged;
  if (flag <= kLightThresholdChanged) return kBlobChanged;
  if (flag <= kSelectedColorMapChanged) return kOutputChanged;
  return kMantiuk06Changed;
}

}  // namespace

bool& ChangeTracker::FlagRef(ParameterFlag flag) const {
  switch (flag) {
    case kGlareChanged:
      return glare.changed;
    case kWavelengthChanged:
      return glare.wavelengthChanged;
    case kBlobChanged:
      return blob.changed;
    case kBlobThresholdChanged:
      return blob.blobThresholdChanged;
    case kLightThresholdChanged:
      return blob.lightThresholdChanged;
    case kOutputChanged:
      return output.changed;
    case kGammaCorrectionChanged:
      return output.gammaCorrectionChanged;
    case kDisplayOutputChanged:
      return output.displayOutputChanged;
    case kShowIntermediateResultsChanged:
      return output.showIntermediateResultsChanged;
    case kGlareIntensityChanged:
      return output.glareIntensityChanged;
    case kInverseOutputGammaChanged:
      return output.inverseOutputGammaChanged;
    case kColorMapReversedChanged:
      return output.colorMapReversedChanged;
    case kSelectedColorMapChanged:
      return output.selectedColorMapChanged;
    case kMantiuk06Changed:
      return mantiuk06.changed;
    case kContrastFactorChanged:
      return mantiuk06.contrastFactorChanged;
    case kParameterFlagCount:
      break;
  }
  return mantiuk06.contrastFactorChanged;  // not reached: every flag is listed
}

void ChangeTracker::Raise(ParameterFlag valueFlag) {
  for (ParameterFlag flag : {valueFlag, GroupOf(valueFlag)}) {
    FlagRef(flag) = true;
    ++raises[flag];
  }
}

void ChangeTracker::RaiseAllButGlare() {
  // Starts at kBlobChanged because the two glare flags come first in the enum and everything after
  // them belongs to the other three groups.
  for (size_t flag = kBlobChanged; flag < kParameterFlagCount; ++flag) {
    FlagRef(static_cast<ParameterFlag>(flag)) = true;
    ++raises[flag];
  }
}

ParameterFlags ChangeTracker::Flags() const {
  ParameterFlags flags{};
  for (size_t flag = 0; flag < kParameterFlagCount; ++flag) flags[flag] = FlagRef(static_cast<ParameterFlag>(flag));
  return flags;
}

void ChangeTracker::ClearFlagsNotRaisedSince(const RaiseCounts& since) {
  for (size_t flag = 0; flag < kParameterFlagCount; ++flag) {
    // A flag raised during the run has a count above the snapshot and stays set: a snapshot of 3
    // against a count of 4 keeps it.
    if (raises[flag] == since[flag]) FlagRef(static_cast<ParameterFlag>(flag)) = false;
  }
}

}  // namespace Lumivex
