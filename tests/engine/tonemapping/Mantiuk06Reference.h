// A plain double-precision CPU implementation of the contrast-domain tone
// mapper's passes and of the whole stage, with the shaders' constants, for
// checking the GPU results.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <iterator>
#include <vector>

#include "engine/tonemapping/BiconjugateGradientSolver.h"

namespace Lumivex::reference {

// Row-major grid of doubles: At reads values[y * width + x] with no bounds check, so x and y must
// lie inside the grid.
struct Field {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<double> values;

  static Field Zero(uint32_t width, uint32_t height) {
    // The product is taken in size_t so large width * height does not wrap in 32 bits.
    return {width, height, std::vector<double>(size_t{width} * height, 0.0)};
  }
  double& At(uint32_t x, uint32_t y) { return values[size_t{y} * width + x]; }
  double At(uint32_t x, uint32_t y) const { return values[size_t{y} * width + x]; }
  // Zero outside, as the shaders' loads.
  double Get(int64_t x, int64_t y) const {
    // Negative coordinates are tested first, so the casts to uint32_t only ever see in-range
    // values.
    return x < 0 || y < 0 || x >= width || y >= height ? 0.0 : At(uint32_t(x), uint32_t(y));
  }
};

// As Gradient fills it, first holds differences along x and second differences along y, both at
// the level's size.
struct Pair {
  Field first, second;
};

// Forward differences: the last column of first and the last row of second stay zero, e.g. the row
// {1, 4, 9} gives first {3, 5, 0}.
inline Pair Gradient(const Field& level) {
  Pair g{Field::Zero(level.width, level.height), Field::Zero(level.width, level.height)};
  for (uint32_t y = 0; y < level.height; ++y) {
    for (uint32_t x = 0; x < level.width; ++x) {
      if (x + 1 < level.width) g.first.At(x, y) = level.At(x + 1, y) - level.At(x, y);
      if (y + 1 < level.height) g.second.At(x, y) = level.At(x, y + 1) - level.At(x, y);
    }
  }
  return g;
}

// Adds backward differences to target, and Get's zero outside makes the x = 0 term just g.first(0,
// y); after Gradient this is the five-point Laplacian, e.g. row {1, 4, 9} gives {3, 2, -5}.
inline void AddDivergence(Field& target, const Pair& g) {
  for (uint32_t y = 0; y < target.height; ++y) {
    for (uint32_t x = 0; x < target.width; ++x) {
      target.At(x, y) +=
          (g.first.Get(x, y) - g.first.Get(int64_t(x) - 1, y)) + (g.second.Get(x, y) - g.second.Get(x, int64_t(y) - 1));
    }
  }
}

// Averages each 2x2 block; odd sizes drop the last column or row, so 5x3 becomes 2x1.
inline Field DownSample(const Field& finer) {
  Field coarse = Field::Zero(finer.width / 2, finer.height / 2);
  for (uint32_t y = 0; y < coarse.height; ++y) {
    for (uint32_t x = 0; x < coarse.width; ++x) {
      coarse.At(x, y) = 0.25 * (finer.At(2 * x, 2 * y) + finer.At(2 * x + 1, 2 * y) + finer.At(2 * x, 2 * y + 1) +
                                finer.At(2 * x + 1, 2 * y + 1));
    }
  }
  return coarse;
}

// Each coarse value fills its 2x2 block; the min clamps odd finer sizes, so width 5 from coarse
// width 2 maps x = 4 to coarse column 1.
inline Field UpSample(const Field& coarse, uint32_t width, uint32_t height) {
  Field finer = Field::Zero(width, height);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      finer.At(x, y) = coarse.At(std::min(x / 2, coarse.width - 1), std::min(y / 2, coarse.height - 1));
    }
  }
  return finer;
}

// Flooring |g| at 0.001 keeps the weight finite for zero gradients.
inline double Weight(double g) { return 1.0 / (0.038737 * std::pow(std::max(0.001, std::fabs(g)), 0.537756)); }

// The contrast transducer: Weber contrasts W = 10^|G| - 1 at the responses
// i / 106, linear in between, 1 beyond the last entry.
inline constexpr int kTransducerSteps = 106;
// The entries rise strictly; ToResponse's upper_bound depends on that order.
inline constexpr double kTransducerWeber[kTransducerSteps + 1] = {
    0.000000,    0.010000,    0.021180,    0.031830,    0.042628,    0.053819,    0.065556,    0.077960,    0.091140,
    0.105203,    0.120255,    0.136410,    0.153788,    0.172518,    0.192739,    0.214605,    0.238282,    0.263952,
    0.291817,    0.322099,    0.355040,    0.390911,    0.430009,    0.472663,    0.519238,    0.570138,    0.625811,
    0.686754,    0.753519,    0.826720,    0.907041,    0.995242,    1.092169,    1.198767,    1.316090,    1.445315,
    1.587756,    1.744884,    1.918345,    2.109983,    2.321863,    2.556306,    2.815914,    3.103613,    3.422694,
    3.776862,    4.170291,    4.607686,    5.094361,    5.636316,    6.240338,    6.914106,    7.666321,    8.506849,
    9.446889,    10.499164,   11.678143,   13.000302,   14.484414,   16.151900,   18.027221,   20.138345,   22.517282,
    25.200713,   28.230715,   31.655611,   35.530967,   39.920749,   44.898685,   50.549857,   56.972578,   64.280589,
    72.605654,   82.100619,   92.943020,   105.339358,  119.530154,  135.795960,  154.464484,  175.919088,  200.608905,
    229.060934,  261.894494,  299.838552,  343.752526,  394.651294,  453.735325,  522.427053,  602.414859,  695.706358,
    804.693100,  932.229271,  1081.727632, 1257.276717, 1463.784297, 1707.153398, 1994.498731, 2334.413424, 2737.298517,
    3215.770944, 3785.169959, 4464.187290, 5275.653272, 6247.520102, 7414.094945, 8817.590551, 10510.080619};

// expm1 gives 10^|g| - 1 accurately near zero; e.g. w = 0.005 falls between entries 0 and 1, so f
// = 0.5 and the response is 0.5 / 106 with g's sign.
inline double ToResponse(double g) {
  const double w = std::expm1(std::fabs(g) * std::log(10.0));
  // A NaN w fails the comparison too and so returns NaN, while w at or past the last entry
  // saturates to ±1.
  if (!(w < kTransducerWeber[kTransducerSteps])) return std::isnan(g) ? g : std::copysign(1.0, g);
  const double* upper = std::upper_bound(std::begin(kTransducerWeber), std::end(kTransducerWeber), w);
  // w is never negative and entry 0 is zero, so upper_bound lands at index 1 or later and low is
  // at least 0.
  const auto low = static_cast<int>(upper - std::begin(kTransducerWeber)) - 1;
  const double f = (w - kTransducerWeber[low]) / (kTransducerWeber[low + 1] - kTransducerWeber[low]);
  return std::copysign((low + f) / kTransducerSteps, g);
}

inline double ToGradient(double r) {
  const double t = std::min(std::fabs(r), 1.0) * kTransducerSteps;
  // Capping low at 105 lets |r| = 1 use the last segment with t - low = 1, which returns exactly
  // the last entry.
  const int low = std::min(static_cast<int>(t), kTransducerSteps - 1);
  const double w = kTransducerWeber[low] + (t - low) * (kTransducerWeber[low + 1] - kTransducerWeber[low]);
  return std::copysign(std::log1p(w) / std::log(10.0), r);
}

inline Field Map(const Field& f, double (*function)(double)) {
  Field out = f;
  for (double& v : out.values) v = function(v);
  return out;
}

// The gradient pyramid of an image: one pair per level.
inline std::vector<Pair> GradientPyramid(const Field& image) {
  // One level per halving while both sides exceed 2, the first being the image itself; an 8x8
  // image gives an 8x8 and a 4x4 level.
  std::vector<Pair> pyramid;
  Field level = image;
  for (uint32_t w = image.width, h = image.height; w > 2 && h > 2; w >>= 1, h >>= 1) {
    if (!pyramid.empty()) level = DownSample(level);
    pyramid.push_back(Gradient(level));
  }
  return pyramid;
}

inline Field SumDivergence(const std::vector<Pair>& pyramid) {
  Field sum;
  // Runs from coarsest to finest, upsampling the running sum to each finer size before adding that
  // level's divergence, so the result has the finest level's size.
  for (size_t k = pyramid.size(); k-- > 0;) {
    const uint32_t w = pyramid[k].first.width, h = pyramid[k].first.height;
    sum = k + 1 == pyramid.size() ? Field::Zero(w, h) : UpSample(sum, w, h);
    AddDivergence(sum, pyramid[k]);
  }
  return sum;
}

// The system's operator; scale must have v's level sizes, which holds when it came from a pyramid
// of a field of the same size.
inline Field ApplyOperator(const Field& v, const std::vector<Pair>& scale) {
  std::vector<Pair> pyramid = GradientPyramid(v);
  for (size_t k = 0; k < pyramid.size(); ++k) {
    for (size_t i = 0; i < pyramid[k].first.values.size(); ++i) {
      pyramid[k].first.values[i] *= scale[k].first.values[i];
      pyramid[k].second.values[i] *= scale[k].second.values[i];
    }
  }
  return SumDivergence(pyramid);
}

// The solver's vector backend on double fields.
struct Backend {
  using Vector = Field;
  uint32_t width, height;
  // Held by reference, so the scale pyramid must outlive the backend, as ToneMap's local does.
  const std::vector<Pair>& scale;

  Field Create() { return Field::Zero(width, height); }
  void Apply(const Field& v, Field& out) { out = ApplyOperator(v, scale); }
  // Sums in double and rounds to float only at the end.
  float Dot(const Field& a, const Field& c) {
    double sum = 0.0;
    for (size_t i = 0; i < a.values.size(); ++i) sum += a.values[i] * c.values[i];
    return static_cast<float>(sum);
  }
  void Scale(Field& out, const Field& v, float c) {
    out = v;
    for (double& x : out.values) x *= c;
  }
  // In place: u becomes cu * u + cv * v.
  void Combine(Field& u, float cu, const Field& v, float cv) {
    for (size_t i = 0; i < u.values.size(); ++i) u.values[i] = cu * u.values[i] + cv * v.values[i];
  }
  void Copy(Field& out, const Field& v) { out = v; }
  void Show(const Field&) {}
};

// The whole stage on RGBA texels; returns RGBA texels (alpha passed through).
inline std::vector<double> ToneMap(const std::vector<float>& rgba, uint32_t width, uint32_t height,
                                   double contrastFactor) {
  const size_t n = size_t{width} * height;
  double maxLuminance = 0.0;
  std::vector<double> luminance(n);
  for (size_t i = 0; i < n; ++i) {
    // Texels are interleaved, four floats each, with red at 4 * i.
    luminance[i] = 0.7152 * rgba[4 * i + 1] + 0.2126 * rgba[4 * i] + 0.0722 * rgba[4 * i + 2];
    maxLuminance = std::max(maxLuminance, luminance[i]);
  }
  // eps is computed in single precision, then widened; it floors both luminance and channels
  // before the ratios and the logarithm.
  const double eps = static_cast<float>(maxLuminance) * 1e-7f;
  std::vector<double> ratios(4 * n);
  Field x = Field::Zero(width, height);
  for (size_t i = 0; i < n; ++i) {
    const double bounded = std::max(luminance[i], eps);
    for (int c = 0; c < 3; ++c) ratios[4 * i + c] = std::max(double{rgba[4 * i + c]}, eps) / bounded;
    // Alpha passes through unscaled, clamped only at the end.
    ratios[4 * i + 3] = rgba[4 * i + 3];
    // x, the log luminance, is both the gradients' source and the solver's starting guess, and
    // ends up as its result.
    x.values[i] = std::log10(bounded);
  }
  std::vector<Pair> pyramid = GradientPyramid(x);
  std::vector<Pair> scale;
  for (Pair& level : pyramid) {
    for (Field* f : {&level.first, &level.second}) {
      // Each gradient is turned into a response, scaled by contrastFactor and turned back, so a
      // factor of 1 returns about the same gradient.
      for (double& g : f->values) g = ToGradient(ToResponse(g) * contrastFactor);
    }
    // The weights come from the already rescaled gradients, before these are weighted below.
    scale.push_back({Map(level.first, Weight), Map(level.second, Weight)});
  }
  for (size_t k = 0; k < pyramid.size(); ++k) {
    for (size_t i = 0; i < pyramid[k].first.values.size(); ++i) {
      pyramid[k].first.values[i] *= scale[k].first.values[i];
      pyramid[k].second.values[i] *= scale[k].second.values[i];
    }
  }
  // b weights the target gradients the same way ApplyOperator weights x's, so the solve matches
  // x's weighted gradients to the targets.
  const Field b = SumDivergence(pyramid);
  Backend backend{width, height, scale};
  SolveBiconjugateGradient(backend, x, b, SolverSettings{501, 0.001f}, [](double) {});

  std::vector<double> sorted = x.values;
  std::sort(sorted.begin(), sorted.end());
  auto percentile = [&](double p) {
    const double h = (n - 1) * p * 0.01;
    // p is in percent; with n = 1001 and p = 0.1, h = 1.0 and the result is sorted[1].
    const size_t i = size_t(std::floor(h)), j = size_t(std::ceil(h));
    return sorted[i] + (h - i) * (sorted[j] - sorted[i]);
  };
  const double lo = percentile(0.1), hi = percentile(99.9);
  std::vector<double> out(4 * n);
  for (size_t i = 0; i < n; ++i) {
    // Maps lo to 10^-2.3 and hi to 10^0 = 1, linear in log luminance between them.
    const double factor = std::pow(10.0, (x.values[i] - lo) * 2.3 / (hi - lo) - 2.3);
    for (int c = 0; c < 3; ++c) out[4 * i + c] = std::clamp(ratios[4 * i + c] * factor, 0.0, 1.0);
    out[4 * i + 3] = std::clamp(ratios[4 * i + 3], 0.0, 1.0);
  }
  return out;
}

}  // namespace Lumivex::reference
