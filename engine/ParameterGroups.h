// The panel's copies of the user's parameters. Each group holds its group flag
// `changed`, one flag per value, then the values. Requests raise flags when a
// value differs; only a successful run clears them.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

namespace Lumivex {

class ColorMap;

struct GlareParameters {
  bool changed = true;
  bool wavelengthChanged = false;  // covers both wavelengths
  float wavelengthFrom = 0.0f;     // nanometres
  float wavelengthTo = 0.0f;       // nanometres
};

struct BlobParameters {
  bool changed = true;
  bool blobThresholdChanged = true;
  bool lightThresholdChanged = true;
  float blobThreshold = 0.0f;   // fraction of the luminance range
  float lightThreshold = 0.0f;  // fraction of the luminance range
};

struct OutputParameters {
  bool changed = true;
  bool gammaCorrectionChanged = true;
  bool displayOutputChanged = true;
  bool showIntermediateResultsChanged = true;
  bool glareIntensityChanged = true;
  bool inverseOutputGammaChanged = true;
  bool colorMapReversedChanged = true;
  bool selectedColorMapChanged = true;
  bool gammaCorrection = false;
  int32_t displayOutput = 0;  // a DisplayOutputId
  bool showIntermediateResults = false;
  float glareIntensity = 0.0f;
  bool inverseOutputGamma = false;
  bool colorMapReversed = false;
  std::shared_ptr<ColorMap> selectedColorMap;  // null: no map
};

struct Mantiuk06Parameters {
  bool changed = true;
  bool contrastFactorChanged = true;
  float contrastFactor = 0.4f;
};

// Stores `incoming` when it differs from `stored` and says whether it did.
// Floats compare by IEEE equality, so a NaN on either side always differs;
// handles compare by identity.
template <class T>
bool StoreIfDifferent(T& stored, const T& incoming) {
  if (stored == incoming) return false;
  stored = incoming;
  return true;
}

// Every change flag of the four groups, by position.
enum ParameterFlag : size_t {
  kGlareChanged,
  kWavelengthChanged,
  kBlobChanged,
  kBlobThresholdChanged,
  kLightThresholdChanged,
  kOutputChanged,
  kGammaCorrectionChanged,
  kDisplayOutputChanged,
  kShowIntermediateResultsChanged,
  kGlareIntensityChanged,
  kInverseOutputGammaChanged,
  kColorMapReversedChanged,
  kSelectedColorMapChanged,
  kMantiuk06Changed,
  kContrastFactorChanged,
  kParameterFlagCount
};

using ParameterFlags = std::array<bool, kParameterFlagCount>;

// Counts the raises of every flag of the four groups, so that a run clears
// only the flags that nobody raised again while it worked.
class ChangeTracker {
 public:
  using RaiseCounts = std::array<uint64_t, kParameterFlagCount>;

  ChangeTracker(GlareParameters& glare, BlobParameters& blob, OutputParameters& output, Mantiuk06Parameters& mantiuk06)
      : glare(glare), blob(blob), output(output), mantiuk06(mantiuk06) {}

  // Sets the value's flag and its group's flag.
  void Raise(ParameterFlag valueFlag);
  // Raises every flag of the output, blob and Mantiuk06 groups (a new image).
  void RaiseAllButGlare();
  ParameterFlags Flags() const;
  const RaiseCounts& Counts() const { return raises; }
  // Clears each flag whose raise count still equals the one in `since`.
  void ClearFlagsNotRaisedSince(const RaiseCounts& since);

 private:
  bool& FlagRef(ParameterFlag flag) const;

  GlareParameters& glare;
  BlobParameters& blob;
  OutputParameters& output;
  Mantiuk06Parameters& mantiuk06;
  RaiseCounts raises{};
};

}  // namespace Lumivex
