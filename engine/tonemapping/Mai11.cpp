#include "engine/tonemapping/Mai11.h"

#include <tbb/blocked_range.h>
#include <tbb/combinable.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <iostream>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "platform/concurrency/ParallelLoops.h"
#include "platform/storage/FileReplacement.h"

namespace Lumivex {

int32_t lutFileCounter = 0;

namespace {

constexpr float kLogOffset = 0.3f;
constexpr float kNoLog = -6.0f;
constexpr float kLowestOutput = 0.003921569f;  // 1/255: a non-zero input never ends black

// Pixels per task: enough logarithms to outweigh the scheduling, or enough
// memory for the pass that only rescales.
constexpr size_t kLogGrain = 4096;
constexpr size_t kScaleGrain = 16384;

float OffsetLog(float x) { return x + kLogOffset > 0.0f ? std::log10(x + kLogOffset) : kNoLog; }

float Luminance(const Rgba& pixel) { return (0.7152f * pixel.green + 0.2126f * pixel.red) + 0.0722f * pixel.blue; }

// LookupTable::Lookup, for the per-pixel passes too.
double Interpolate(const LookupTable& table, double v) {
  const double pos = (v - table.lo) / table.step;
  if (!(pos >= 0.0)) return table.values[0];
  if (!(pos < static_cast<double>(table.count - 1))) return table.values[table.count - 1];
  // In [0, table.count - 1) the conversion is the floor and the next sample exists.
  const auto a = static_cast<uint64_t>(pos);
  const double fraction = pos - static_cast<double>(a);
  if (fraction == 0.0) return table.values[a];
  return table.values[a] + (table.values[a + 1] - table.values[a]) * fraction;
}

// The curve's value for a non-zero input, before the channel's normalisation.
float CurveValue(const LookupTable& table, float x) {
  return static_cast<float>(Interpolate(table, static_cast<double>(OffsetLog(x))));
}

struct Range {
  float min = FLT_MAX;
  float max = -FLT_MAX;
  void Add(float v) {
    min = std::min(min, v);
    max = std::max(max, v);
  }
  static Range Join(Range a, const Range& b) {
    a.min = std::min(a.min, b.min);
    a.max = std::max(a.max, b.max);
    return a;
  }
};

// Maps a channel's curve values onto [1/255, 1 + 1/255].
struct Normalisation {
  explicit Normalisation(const Range& range) {
    // All non-zero outputs equal: the curve value itself is kept, already in [0, 1].
    const bool flat = !(range.max > range.min);
    scale = flat ? 1.0f : 1.0f / (range.max - range.min);
    offset = flat ? 0.0f : range.min;
  }
  float operator()(float t) const { return (t - offset) * scale + kLowestOutput; }

  float scale;
  float offset;
};

// Bin of a position in bins, or -1 when it lies outside [0, binCount). Tested
// before the conversion, which is undefined for NaN and out-of-range values.
int32_t BinOf(float position, int32_t binCount) {
  if (!(position > -1.0f && position < static_cast<float>(binCount))) return -1;
  return static_cast<int32_t>(position);
}

// The bin a value counts in before the skipped bin is known (it needs the
// minimum of all values), or -1. The lower edge always falls in the skipped bin.
int32_t UnskippedBin(const LogHistogram& histogram, float inverseStep, float v) {
  return v == histogram.lo ? -1 : BinOf((v - histogram.lo) * inverseStep, histogram.binCount);
}

// Takes counts that still include the skipped bin.
void FinishHistogram(LogHistogram& histogram, float minimumLog) {
  const float inverse = 1.0f / histogram.step;
  // With no positive luminance the minimum stays at FLT_MAX, whose position
  // overflows any integer: no valid bin is skipped then.
  const float skipPosition = (minimumLog - histogram.lo) * inverse;
  if (!(skipPosition < static_cast<float>(histogram.binCount) + 1.0f)) {
    histogram.skipBin = histogram.binCount;
  } else {
    const int32_t skip = static_cast<int32_t>(skipPosition) - 1;
    histogram.skipBin = skip > 0 ? skip : 0;
    histogram.counts[histogram.skipBin] = 0;
  }
  int64_t total = 0;
  for (int32_t count : histogram.counts) total += count;
  for (int32_t k = 0; k < histogram.binCount; ++k) {
    histogram.probabilities[k] =
        total > 0 ? static_cast<double>(histogram.counts[k]) / static_cast<double>(total) : 0.0;
  }
}

struct LogLuminanceCounts {
  explicit LogLuminanceCounts(int32_t bins) : counts(bins, 0) {}
  std::vector<int32_t> counts;
  float minimumLog = FLT_MAX;
};

// Fills the histogram with the offset logs of n luminances in one parallel
// pass, without storing them.
template <class LuminanceOf>
void CountLogLuminances(size_t n, const LuminanceOf& luminanceOf, LogHistogram& histogram) {
  const float inverse = 1.0f / histogram.step;
  tbb::combinable<LogLuminanceCounts> partials([&] { return LogLuminanceCounts(histogram.binCount); });
  concurrency::parallel_for(tbb::blocked_range<size_t>(0, n, kLogGrain), [&](const tbb::blocked_range<size_t>& block) {
    LogLuminanceCounts& local = partials.local();
    // The log10 of a value above twice another is larger whatever its last
    // bits: only values below twice the smallest yet can give the minimum.
    float smallest = FLT_MAX;
    for (size_t i = block.begin(); i != block.end(); ++i) {
      const float y = luminanceOf(i);
      if (y > 0.0f && y <= 2.0f * smallest) {
        smallest = std::min(smallest, y);
        local.minimumLog = std::min(local.minimumLog, std::log10(y));
      }
      const int32_t bin = UnskippedBin(histogram, inverse, OffsetLog(y));
      if (bin >= 0) ++local.counts[bin];
    }
  });
  std::fill(histogram.counts.begin(), histogram.counts.end(), 0);
  float minimumLog = FLT_MAX;
  partials.combine_each([&](const LogLuminanceCounts& partial) {
    for (int32_t k = 0; k < histogram.binCount; ++k) histogram.counts[k] += partial.counts[k];
    minimumLog = std::min(minimumLog, partial.minimumLog);
  });
  FinishHistogram(histogram, minimumLog);
}

// The curve and its CSV file. The file is opened and the notice shown at
// once; the text, which takes long to format, may follow beside other work.
class Curve {
 public:
  Curve(const LogHistogram& histogram, const std::filesystem::path& localFolder, ToneCurveNotice& notice)
      : step(histogram.step) {
    const std::filesystem::path path = NextLutFilePath(localFolder);
    std::cout << path.string() << std::endl;
    // The file is replaced whole or not at all: its new content goes beside
    // it until the text is on the disk.
    try {
      file.emplace(path);
    } catch (const std::exception&) {
    }
    notice.Show(file ? path.wstring() : path.wstring() + L" Cannot open!");

    const int32_t bins = histogram.binCount;
    const double binStep = static_cast<double>(histogram.step);
    double sum = 0.0;
    for (int32_t k = 0; k < bins; ++k) sum += std::pow(histogram.probabilities[k], 1.0 / 3.0);
    slopes.resize(bins);
    // Nothing counted gives a flat curve instead of 0 / 0.
    for (int32_t k = 0; k < bins; ++k) {
      slopes[k] = sum > 0.0 ? std::pow(histogram.probabilities[k], 1.0 / 3.0) / (sum * binStep) : 0.0;
    }
    table = LookupTable{static_cast<double>(histogram.lo), static_cast<uint64_t>(bins), std::vector<double>(bins, 0.0),
                        (static_cast<double>(histogram.hi) - static_cast<double>(histogram.lo)) / bins};
    for (int32_t k = 0; k + 1 < bins; ++k) table.values[k + 1] = table.values[k] + binStep * slopes[k];
  }

  void WriteFile() {
    if (!file) return;
    std::ostringstream text;  // one write instead of a flush a line
    text << "y,s,Hdelta\n";
    for (size_t k = 0; k + 1 < slopes.size(); ++k) text << table.values[k] << "," << slopes[k] << "," << step << "\n";
    const std::string_view written = text.view();
    // A file that cannot be written whole stays as it was; nothing is reported.
    try {
      file->Write({reinterpret_cast<const uint8_t*>(written.data()), written.size()});
      file->Commit();
    } catch (const std::exception&) {
    }
    file.reset();
  }

  LookupTable table;

 private:
  float step;
  std::optional<Windows::Storage::FileReplacement> file;
  std::vector<double> slopes;
};

LogHistogram MakeLogHistogram() { return LogHistogram(-6.0f, 9.0f, 0.1f); }

}  // namespace

LogHistogram::LogHistogram(float lo, float hi, float step)
    : lo(lo), hi(hi), step(step), binCount(static_cast<int32_t>(std::ceil((hi - lo) / step))) {
  counts.assign(binCount, 0);
  probabilities.assign(binCount, 0.0);
}

void LogHistogram::Fill(const float* values, float minimumLog, size_t count) {
  std::fill(counts.begin(), counts.end(), 0);
  const float inverse = 1.0f / step;
  for (size_t i = 0; i < count; ++i) {
    const int32_t bin = UnskippedBin(*this, inverse, values[i]);
    if (bin >= 0) ++counts[bin];
  }
  FinishHistogram(*this, minimumLog);
}

double LookupTable::Lookup(double v) const { return Interpolate(*this, v); }

std::filesystem::path NextLutFilePath(const std::filesystem::path& localFolder) {
  return localFolder / (L"tmoLut" + std::to_wstring(lutFileCounter++) + L".csv");
}

void ComputeMai11ToneCurve(const float* red, const float* green, const float* blue, int32_t width, int32_t height,
                           float* outRed, float* outGreen, float* outBlue, const float* luminance,
                           const std::filesystem::path& localFolder, ToneCurveNotice& notice) {
  const size_t n = static_cast<size_t>(std::max(width, 0)) * static_cast<size_t>(std::max(height, 0));
  LogHistogram histogram = MakeLogHistogram();
  CountLogLuminances(
      n, [luminance](size_t i) { return luminance[i]; }, histogram);
  Curve curve(histogram, localFolder, notice);
  curve.WriteFile();
  const LookupTable& table = curve.table;

  const float* inputs[3] = {red, green, blue};
  float* outputs[3] = {outRed, outGreen, outBlue};
  for (int c = 0; c < 3; ++c) {
    const float* in = inputs[c];
    float* out = outputs[c];
    const Range range = concurrency::parallel_reduce(
        tbb::blocked_range<size_t>(0, n, kLogGrain), Range{},
        [&](const tbb::blocked_range<size_t>& block, Range r) {
          for (size_t i = block.begin(); i != block.end(); ++i) {
            if (in[i] == 0.0f) {
              out[i] = 0.0f;
              continue;
            }
            out[i] = CurveValue(table, in[i]);
            r.Add(out[i]);
          }
          return r;
        },
        Range::Join);
    const Normalisation normalise(range);
    concurrency::parallel_for(tbb::blocked_range<size_t>(0, n, kScaleGrain),
                              [&](const tbb::blocked_range<size_t>& block) {
                                for (size_t i = block.begin(); i != block.end(); ++i) {
                                  if (in[i] != 0.0f) out[i] = normalise(out[i]);
                                }
                              });
  }
}

void ToneMapMai11Records(Rgba* records, size_t count, const std::filesystem::path& localFolder,
                         ToneCurveNotice& notice) {
  LogHistogram histogram = MakeLogHistogram();
  CountLogLuminances(
      count, [records](size_t i) { return Luminance(records[i]); }, histogram);
  Curve curve(histogram, localFolder, notice);
  concurrency::task_group writing;
  writing.run([&curve] { curve.WriteFile(); });
  const LookupTable& table = curve.table;

  // Curve values replace the inputs, so until the normalisation alpha keeps
  // which channels were zero (bit c for channel c).
  using Ranges = std::array<Range, 3>;
  const Ranges ranges = concurrency::parallel_reduce(
      tbb::blocked_range<size_t>(0, count, kLogGrain), Ranges{},
      [&](const tbb::blocked_range<size_t>& block, Ranges r) {
        for (size_t i = block.begin(); i != block.end(); ++i) {
          Rgba& pixel = records[i];
          uint32_t zeros = 0;
          auto map = [&](float& value, int c) {
            if (value == 0.0f) {
              zeros |= 1u << c;
            } else {
              value = CurveValue(table, value);
              r[c].Add(value);
            }
          };
          map(pixel.red, 0);
          map(pixel.green, 1);
          map(pixel.blue, 2);
          pixel.alpha = static_cast<float>(zeros);
        }
        return r;
      },
      [](Ranges a, const Ranges& b) {
        for (int c = 0; c < 3; ++c) a[c] = Range::Join(a[c], b[c]);
        return a;
      });
  const Normalisation red(ranges[0]), green(ranges[1]), blue(ranges[2]);
  concurrency::parallel_for(tbb::blocked_range<size_t>(0, count, kScaleGrain),
                            [&](const tbb::blocked_range<size_t>& block) {
                              for (size_t i = block.begin(); i != block.end(); ++i) {
                                Rgba& pixel = records[i];
                                const auto zeros = static_cast<uint32_t>(pixel.alpha);
                                pixel = Rgba{zeros & 1u ? 0.0f : red(pixel.red), zeros & 2u ? 0.0f : green(pixel.green),
                                             zeros & 4u ? 0.0f : blue(pixel.blue), 1.0f};
                              }
                            });
  writing.wait();
}

SourceRenderTexture RunMai11(ID3D11Device* device, uint32_t width, uint32_t height, std::vector<Rgba> image,
                             const std::filesystem::path& localFolder, ToneCurveNotice& notice) {
  const size_t n = size_t{width} * height;
  if (n != image.size()) throw std::invalid_argument("width * height == image.size()");
  ToneMapMai11Records(image.data(), n, localFolder, notice);
  SourceRenderTexture result;
  (void)result.Create(device, width, height, DXGI_FORMAT_R32G32B32A32_FLOAT, image.data(), 16 * width);
  return result;
}

}  // namespace Lumivex
