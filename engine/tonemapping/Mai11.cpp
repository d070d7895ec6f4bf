#include "engine/tonemapping/Mai11.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <fstream>
#include <iostream>
#include <stdexcept>

namespace Lumivex {

int32_t lutFileCounter = 0;

namespace {

constexpr float kLogOffset = 0.3f;
constexpr float kNoLog = -6.0f;
constexpr float kLowestOutput = 0.003921569f;  // 1/255: a non-zero input never ends black

float OffsetLog(float x) { return x + kLogOffset > 0.0f ? std::log10(x + kLogOffset) : kNoLog; }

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

// Bin of a position in bins, or -1 when it lies outside [0, binCount). Tested
// before the conversion, which is undefined for NaN and out-of-range values.
int32_t BinOf(float position, int32_t binCount) {
  if (!(position > -1.0f && position < static_cast<float>(binCount))) return -1;
  return static_cast<int32_t>(position);
}

}  // namespace

LogHistogram::LogHistogram(float lo, float hi, float step)
    : lo(lo), hi(hi), step(step), binCount(static_cast<int32_t>(std::ceil((hi - lo) / step))) {
  counts.assign(binCount, 0);
  probabilities.assign(binCount, 0.0);
}

void LogHistogram::Fill(const float* values, float minimumLog, size_t count) {
  std::fill(counts.begin(), counts.end(), 0);
  const float inverse = 1.0f / step;
  // With no positive luminance the minimum stays at FLT_MAX, whose position
  // overflows any integer: no valid bin is skipped then.
  const float skipPosition = (minimumLog - lo) * inverse;
  if (!(skipPosition < static_cast<float>(binCount) + 1.0f)) {
    skipBin = binCount;
  } else {
    const int32_t skip = static_cast<int32_t>(skipPosition) - 1;
    skipBin = skip > 0 ? skip : 0;
  }
  int64_t total = 0;
  for (size_t i = 0; i < count; ++i) {
    const float v = values[i];
    const int32_t bin = v == lo ? skipBin : BinOf((v - lo) * inverse, binCount);
    if (bin != skipBin && bin >= 0 && bin < binCount) {
      ++counts[bin];
      ++total;
    }
  }
  for (int32_t k = 0; k < binCount; ++k) {
    probabilities[k] = total > 0 ? static_cast<double>(counts[k]) / static_cast<double>(total) : 0.0;
  }
}

double LookupTable::Lookup(double v) const {
  const double pos = (v - lo) / step;
  if (!(pos >= 0.0)) return values[0];
  if (!(pos < static_cast<double>(count - 1))) return values[count - 1];
  const auto a = static_cast<uint64_t>(std::trunc(pos));
  const auto b = static_cast<uint64_t>(std::ceil(pos));
  if (a == b) return values[a];
  return values[a] + (values[b] - values[a]) * (pos - static_cast<double>(a));
}

std::filesystem::path NextLutFilePath(const std::filesystem::path& localFolder) {
  return localFolder / (L"tmoLut" + std::to_wstring(lutFileCounter++) + L".csv");
}

void ComputeMai11ToneCurve(const float* red, const float* green, const float* blue, int32_t width, int32_t height,
                           float* outRed, float* outGreen, float* outBlue, const float* luminance,
                           const std::filesystem::path& localFolder, ToneCurveNotice& notice) {
  const size_t n = static_cast<size_t>(std::max(width, 0)) * static_cast<size_t>(std::max(height, 0));
  std::vector<float> logValues(n);
  const float minimumLog = tbb::parallel_reduce(
      tbb::blocked_range<size_t>(0, n), FLT_MAX,
      [&](const tbb::blocked_range<size_t>& range, float m) {
        for (size_t i = range.begin(); i != range.end(); ++i) {
          const float y = luminance[i];
          if (y > 0.0f) m = std::min(m, std::log10(y));
          logValues[i] = OffsetLog(y);
        }
        return m;
      },
      [](float a, float b) { return std::min(a, b); });

  LogHistogram histogram(-6.0f, 9.0f, 0.1f);
  histogram.Fill(logValues.data(), minimumLog, n);

  const std::filesystem::path path = NextLutFilePath(localFolder);
  std::cout << path.string() << std::endl;
  std::ofstream file(path, std::ios::out | std::ios::trunc);
  notice.Show(file.is_open() ? path.wstring() : path.wstring() + L" Cannot open!");

  const int32_t bins = histogram.binCount;
  const double step = static_cast<double>(histogram.step);
  double sum = 0.0;
  for (int32_t k = 0; k < bins; ++k) sum += std::pow(histogram.probabilities[k], 1.0 / 3.0);
  std::vector<double> slopes(bins);
  // Nothing counted gives a flat curve instead of 0 / 0.
  for (int32_t k = 0; k < bins; ++k) {
    slopes[k] = sum > 0.0 ? std::pow(histogram.probabilities[k], 1.0 / 3.0) / (sum * step) : 0.0;
  }
  LookupTable table{static_cast<double>(histogram.lo), static_cast<uint64_t>(bins), std::vector<double>(bins, 0.0),
                    (static_cast<double>(histogram.hi) - static_cast<double>(histogram.lo)) / bins};
  for (int32_t k = 0; k + 1 < bins; ++k) table.values[k + 1] = table.values[k] + step * slopes[k];
  if (file.is_open()) {
    file << "y,"
         << "s,"
         << "Hdelta" << std::endl;
    for (int32_t k = 0; k + 1 < bins; ++k) {
      file << table.values[k] << "," << slopes[k] << "," << histogram.step << std::endl;
    }
    file.close();
  }

  const float* inputs[3] = {red, green, blue};
  float* outputs[3] = {outRed, outGreen, outBlue};
  for (int c = 0; c < 3; ++c) {
    const float* in = inputs[c];
    float* out = outputs[c];
    const Range range = tbb::parallel_reduce(
        tbb::blocked_range<size_t>(0, n), Range{},
        [&](const tbb::blocked_range<size_t>& block, Range r) {
          for (size_t i = block.begin(); i != block.end(); ++i) {
            if (in[i] == 0.0f) {
              out[i] = 0.0f;
              continue;
            }
            const float t = static_cast<float>(table.Lookup(static_cast<double>(OffsetLog(in[i]))));
            out[i] = t;
            r.Add(t);
          }
          return r;
        },
        Range::Join);
    // All non-zero outputs equal: the curve value itself is kept, already in [0, 1].
    const bool flat = !(range.max > range.min);
    const float scale = flat ? 1.0f : 1.0f / (range.max - range.min);
    const float offset = flat ? 0.0f : range.min;
    tbb::parallel_for(tbb::blocked_range<size_t>(0, n), [&](const tbb::blocked_range<size_t>& block) {
      for (size_t i = block.begin(); i != block.end(); ++i) {
        if (in[i] != 0.0f) out[i] = (out[i] - offset) * scale + kLowestOutput;
      }
    });
  }
}

SourceRenderTexture RunMai11(ID3D11Device* device, uint32_t width, uint32_t height, std::vector<Rgba> image,
                             const std::filesystem::path& localFolder, ToneCurveNotice& notice) {
  const size_t n = size_t{width} * height;
  if (n != image.size()) throw std::invalid_argument("width * height == image.size()");
  std::vector<float> planes(7 * n);
  float* red = planes.data();
  float* green = red + n;
  float* blue = green + n;
  float* luminance = blue + n;
  float* outRed = luminance + n;
  float* outGreen = outRed + n;
  float* outBlue = outGreen + n;
  tbb::parallel_for(tbb::blocked_range<size_t>(0, n), [&](const tbb::blocked_range<size_t>& block) {
    for (size_t i = block.begin(); i != block.end(); ++i) {
      red[i] = image[i].red;
      green[i] = image[i].green;
      blue[i] = image[i].blue;
      luminance[i] = (0.7152f * image[i].green + 0.2126f * image[i].red) + 0.0722f * image[i].blue;
    }
  });
  ComputeMai11ToneCurve(red, green, blue, static_cast<int32_t>(width), static_cast<int32_t>(height), outRed, outGreen,
                        outBlue, luminance, localFolder, notice);
  tbb::parallel_for(tbb::blocked_range<size_t>(0, n), [&](const tbb::blocked_range<size_t>& block) {
    for (size_t i = block.begin(); i != block.end(); ++i) image[i] = Rgba{outRed[i], outGreen[i], outBlue[i], 1.0f};
  });
  SourceRenderTexture result;
  (void)result.Create(device, width, height, DXGI_FORMAT_R32G32B32A32_FLOAT, image.data(), 16 * width);
  return result;
}

}  // namespace Lumivex
