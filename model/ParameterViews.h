// The parameter snapshot the page builds for every processing request: plain
// property holders with no logic and no lock. They are filled on the UI thread
// and not written after they are handed to the panel.
//
// Snapshots are reference-counted runtime objects: made with std::make_shared
// and held as std::shared_ptr; identity is pointer identity. A property is read
// by calling its name without arguments and written by calling it with the new
// value. Values start at false, 0 or 0.0 and references at null; setters store
// what they are given, without validation or clamping. A reference setter
// given the object it already holds does nothing.
#pragma once

#include <cstdint>
#include <memory>

#include "colormaps/ColorMap.h"
#include "model/DisplayOutputId.h"

namespace Lumivex {

class ParameterView_Output {
 public:
  bool GammaCorrection() const { return gammaCorrection; }
  void GammaCorrection(bool value) { gammaCorrection = value; }
  DisplayOutputId DisplayOutput() const { return displayOutput; }
  void DisplayOutput(DisplayOutputId value) { displayOutput = value; }
  bool ShowIntermediateResults() const { return showIntermediateResults; }
  void ShowIntermediateResults(bool value) { showIntermediateResults = value; }
  float GlareIntensity() const { return glareIntensity; }
  void GlareIntensity(float value) { glareIntensity = value; }
  bool InverseOutputGamma() const { return inverseOutputGamma; }
  void InverseOutputGamma(bool value) { inverseOutputGamma = value; }
  // Null means no map.
  std::shared_ptr<ColorMap> SelectedColorMap() const { return selectedColorMap; }
  void SelectedColorMap(std::shared_ptr<ColorMap> value);
  bool ColorMapReversed() const { return colorMapReversed; }
  void ColorMapReversed(bool value) { colorMapReversed = value; }

 private:
  bool gammaCorrection = false;
  DisplayOutputId displayOutput = DisplayOutputId::PostProcess;
  bool showIntermediateResults = false;
  float glareIntensity = 0.0f;
  bool inverseOutputGamma = false;
  std::shared_ptr<ColorMap> selectedColorMap;
  bool colorMapReversed = false;
};

// Glare wavelength range in nanometres.
class ParameterView_Glare {
 public:
  float WavelengthFrom() const { return wavelengthFrom; }
  void WavelengthFrom(float value) { wavelengthFrom = value; }
  float WavelengthTo() const { return wavelengthTo; }
  void WavelengthTo(float value) { wavelengthTo = value; }

 private:
  float wavelengthFrom = 0.0f;
  float wavelengthTo = 0.0f;
};

// Light-source detection thresholds, fractions of the luminance range.
class ParameterView_Blob {
 public:
  float BlobThreshold() const { return blobThreshold; }
  void BlobThreshold(float value) { blobThreshold = value; }
  float LightThreshold() const { return lightThreshold; }
  void LightThreshold(float value) { lightThreshold = value; }

 private:
  float blobThreshold = 0.0f;
  float lightThreshold = 0.0f;
};

class ParameterView_Mantiuk06 {
 public:
  // Multiplier of the transformed gradients.
  float ContrastFactor() const { return contrastFactor; }
  void ContrastFactor(float value) { contrastFactor = value; }

 private:
  float contrastFactor = 0.0f;
};

// One snapshot: the four parameter groups.
class ParametersView {
 public:
  std::shared_ptr<ParameterView_Output> Output() const { return output; }
  void Output(std::shared_ptr<ParameterView_Output> value);
  std::shared_ptr<ParameterView_Glare> Glare() const { return glare; }
  void Glare(std::shared_ptr<ParameterView_Glare> value);
  std::shared_ptr<ParameterView_Blob> Blob() const { return blob; }
  void Blob(std::shared_ptr<ParameterView_Blob> value);
  std::shared_ptr<ParameterView_Mantiuk06> Mantiuk06() const { return mantiuk06; }
  void Mantiuk06(std::shared_ptr<ParameterView_Mantiuk06> value);

 private:
  std::shared_ptr<ParameterView_Output> output;
  std::shared_ptr<ParameterView_Glare> glare;
  std::shared_ptr<ParameterView_Blob> blob;
  std::shared_ptr<ParameterView_Mantiuk06> mantiuk06;
};

}  // namespace Lumivex
