// The global tone curve of Mai et al. (2011), computed on the CPU: a
// histogram of log10 luminance whose bin probabilities give the curve's slopes
// (proportional to their cube roots), applied to each colour channel and
// normalised per channel. Knows nothing of the panel: it needs the device for
// the result, the local data folder for the curve's CSV file and a notice.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "gpu/RenderTexture.h"
#include "platform/d3d11/D3D11.h"

namespace Lumivex {

// Tells the user that a tone-curve file was written (or could not be).
// Must not wait for the user: the stage holds the panel lock.
class ToneCurveNotice {
 public:
  virtual ~ToneCurveNotice() = default;
  virtual void Show(const std::wstring& text) = 0;
};

// Fixed bins of logarithmic values; one bin (skipBin) is never counted.
struct LogHistogram {
  LogHistogram(float lo, float hi, float step);

  // Clears and fills counts and probabilities. A histogram in which nothing
  // was counted has all probabilities 0.
  void Fill(const float* values, float minimumLog, size_t count);

  float lo;
  float hi;
  float step;
  std::vector<int32_t> counts;
  std::vector<double> probabilities;
  int32_t binCount;
  int32_t skipBin = 0;
};

// The curve sampled at the lower edge of each bin, linearly interpolated.
struct LookupTable {
  // Positions below the first sample, and NaN, give the first value; positions
  // beyond the last sample (infinity included) give the last.
  double Lookup(double v) const;

  double lo;
  uint64_t count;
  std::vector<double> values;
  double step;
};

// Numbers the CSV files of one process: 0 at start, one more per curve.
extern int32_t lutFileCounter;

// "tmoLut<counter>.csv" in localFolder; advances the counter.
std::filesystem::path NextLutFilePath(const std::filesystem::path& localFolder);

// Builds the curve from the luminance plane, writes the curve's CSV file,
// shows the notice and fills the output planes (n = width x height values each).
void ComputeMai11ToneCurve(const float* red, const float* green, const float* blue, int32_t width, int32_t height,
                           float* outRed, float* outGreen, float* outBlue, const float* luminance,
                           const std::filesystem::path& localFolder, ToneCurveNotice& notice);

struct Rgba {
  float red, green, blue, alpha;
};
static_assert(sizeof(Rgba) == 16);

// The same curve and outputs for count records, in place: each colour becomes
// what ComputeMai11ToneCurve gives for the records' planes and luminance
// (0.7152 G + 0.2126 R) + 0.0722 B, each alpha 1.
void ToneMapMai11Records(Rgba* records, size_t count, const std::filesystem::path& localFolder,
                         ToneCurveNotice& notice);

// The tone-mapped image of width x height records as an R32G32B32A32_FLOAT
// texture with alpha 1. Raises std::invalid_argument when the sizes disagree.
SourceRenderTexture RunMai11(ID3D11Device* device, uint32_t width, uint32_t height, std::vector<Rgba> image,
                             const std::filesystem::path& localFolder, ToneCurveNotice& notice);

}  // namespace Lumivex
