// A plain double-precision CPU implementation of the contrast-domain tone
// mapper's passes and of the whole stage, with the shaders' constants, for
// checking the GPU results.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "engine/tonemapping/BiconjugateGradientSolver.h"

namespace Lumivex::reference {

struct Field {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<double> values;

  static Field Zero(uint32_t width, uint32_t height) {
    return {width, height, std::vector<double>(size_t{width} * height, 0.0)};
  }
  double& At(uint32_t x, uint32_t y) { return values[size_t{y} * width + x]; }
  double At(uint32_t x, uint32_t y) const { return values[size_t{y} * width + x]; }
  // Zero outside, as the shaders' loads.
  double Get(int64_t x, int64_t y) const {
    return x < 0 || y < 0 || x >= width || y >= height ? 0.0 : At(uint32_t(x), uint32_t(y));
  }
};

struct Pair {
  Field first, second;
};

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

inline void AddDivergence(Field& target, const Pair& g) {
  for (uint32_t y = 0; y < target.height; ++y) {
    for (uint32_t x = 0; x < target.width; ++x) {
      target.At(x, y) +=
          (g.first.Get(x, y) - g.first.Get(int64_t(x) - 1, y)) + (g.second.Get(x, y) - g.second.Get(x, int64_t(y) - 1));
    }
  }
}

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

inline Field UpSample(const Field& coarse, uint32_t width, uint32_t height) {
  Field finer = Field::Zero(width, height);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      finer.At(x, y) = coarse.At(std::min(x / 2, coarse.width - 1), std::min(y / 2, coarse.height - 1));
    }
  }
  return finer;
}

inline double Weight(double g) { return 1.0 / (0.038737 * std::pow(std::fabs(g) + 0.001, 0.537756)); }
inline double ToResponse(double g) { return std::copysign(54.09288 * std::pow(std::fabs(g), 0.41850), g); }
inline double ToGradient(double r) { return std::copysign(std::pow(std::fabs(r) / 54.09288, 1.0 / 0.41850), r); }

inline Field Map(const Field& f, double (*function)(double)) {
  Field out = f;
  for (double& v : out.values) v = function(v);
  return out;
}

// The gradient pyramid of an image: one pair per level.
inline std::vector<Pair> GradientPyramid(const Field& image) {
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
  for (size_t k = pyramid.size(); k-- > 0;) {
    const uint32_t w = pyramid[k].first.width, h = pyramid[k].first.height;
    sum = k + 1 == pyramid.size() ? Field::Zero(w, h) : UpSample(sum, w, h);
    AddDivergence(sum, pyramid[k]);
  }
  return sum;
}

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
  const std::vector<Pair>& scale;

  Field Create() { return Field::Zero(width, height); }
  void Apply(const Field& v, Field& out) { out = ApplyOperator(v, scale); }
  float Dot(const Field& a, const Field& c) {
    double sum = 0.0;
    for (size_t i = 0; i < a.values.size(); ++i) sum += a.values[i] * c.values[i];
    return static_cast<float>(sum);
  }
  void Scale(Field& out, const Field& v, float c) {
    out = v;
    for (double& x : out.values) x *= c;
  }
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
    luminance[i] = 0.7152 * rgba[4 * i + 1] + 0.2126 * rgba[4 * i] + 0.0722 * rgba[4 * i + 2];
    maxLuminance = std::max(maxLuminance, luminance[i]);
  }
  const double eps = static_cast<float>(maxLuminance) * 1e-7f;
  std::vector<double> ratios(4 * n);
  Field x = Field::Zero(width, height);
  for (size_t i = 0; i < n; ++i) {
    const double bounded = std::max(luminance[i], eps);
    for (int c = 0; c < 3; ++c) ratios[4 * i + c] = std::max(double{rgba[4 * i + c]}, eps) / bounded;
    ratios[4 * i + 3] = rgba[4 * i + 3];
    x.values[i] = std::log10(bounded);
  }
  std::vector<Pair> pyramid = GradientPyramid(x);
  std::vector<Pair> scale;
  for (Pair& level : pyramid) {
    for (Field* f : {&level.first, &level.second}) {
      for (double& g : f->values) g = ToGradient(ToResponse(g) * contrastFactor);
    }
    scale.push_back({Map(level.first, Weight), Map(level.second, Weight)});
  }
  for (size_t k = 0; k < pyramid.size(); ++k) {
    for (size_t i = 0; i < pyramid[k].first.values.size(); ++i) {
      pyramid[k].first.values[i] *= scale[k].first.values[i];
      pyramid[k].second.values[i] *= scale[k].second.values[i];
    }
  }
  const Field b = SumDivergence(pyramid);
  Backend backend{width, height, scale};
  SolveBiconjugateGradient(backend, x, b, SolverSettings{501, 0.001f}, [](double) {});

  std::vector<double> sorted = x.values;
  std::sort(sorted.begin(), sorted.end());
  auto percentile = [&](double p) {
    const double h = (n - 1) * p * 0.01;
    const size_t i = size_t(std::floor(h)), j = size_t(std::ceil(h));
    return sorted[i] + (h - i) * (sorted[j] - sorted[i]);
  };
  const double lo = percentile(0.1), hi = percentile(99.9);
  std::vector<double> out(4 * n);
  for (size_t i = 0; i < n; ++i) {
    const double factor = std::pow(10.0, (x.values[i] - lo) * 2.3 / (hi - lo) - 2.3);
    for (int c = 0; c < 3; ++c) out[4 * i + c] = std::clamp(ratios[4 * i + c] * factor, 0.0, 1.0);
    out[4 * i + 3] = std::clamp(ratios[4 * i + 3], 0.0, 1.0);
  }
  return out;
}

}  // namespace Lumivex::reference
