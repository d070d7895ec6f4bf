// The CPU passes that oneTBB splits over threads, at sizes of many grains,
// against plain serial computations: the joins of partial histograms and
// channel ranges in the Mai11 curve, the parallel sort of the percentiles.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "engine/tonemapping/Mai11.h"
#include "engine/tonemapping/ToneMapMantiuk06.h"

namespace Lumivex {
namespace {

namespace fs = std::filesystem;

class DroppedNotice : public ToneCurveNotice {
 public:
  void Show(const std::wstring&) override {}
};

struct Planes {
  std::vector<float> red, green, blue;
};

float Luminance(float red, float green, float blue) { return (0.7152f * green + 0.2126f * red) + 0.0722f * blue; }

// The whole curve in one serial loop per step, from its definition: the
// histogram of log10(Y + 0.3) without the bin below the smallest log10(Y),
// y rising by p^(1/3) / S per bin, each channel normalised to its own range.
Planes SerialMai11(const Planes& in) {
  const size_t n = in.red.size();
  constexpr int kBins = 150;
  constexpr float kLo = -6.0f;
  const float inverse = 1.0f / 0.1f;
  std::vector<float> logs(n);
  float smallest = FLT_MAX;
  for (size_t i = 0; i < n; ++i) {
    const float y = Luminance(in.red[i], in.green[i], in.blue[i]);
    if (y > 0.0f) smallest = std::min(smallest, std::log10(y));
    logs[i] = y + 0.3f > 0.0f ? std::log10(y + 0.3f) : -6.0f;
  }
  const int skip = std::max(static_cast<int>((smallest - kLo) * inverse) - 1, 0);
  std::vector<double> counts(kBins, 0.0);
  double total = 0.0;
  for (float v : logs) {
    const int bin = v == kLo ? skip : static_cast<int>((v - kLo) * inverse);
    if (bin != skip && bin >= 0 && bin < kBins) {
      ++counts[bin];
      ++total;
    }
  }
  double sum = 0.0;
  for (double c : counts) sum += std::cbrt(c / total);
  std::vector<double> curve(kBins, 0.0);
  for (int k = 0; k + 1 < kBins; ++k) curve[k + 1] = curve[k] + std::cbrt(counts[k] / total) / sum;
  auto lookup = [&](double u) {
    const double position = (u - kLo) / 0.1;
    if (position < 0.0) return curve[0];
    if (std::ceil(position) >= kBins) return curve[kBins - 1];
    const double below = std::floor(position);
    const auto a = static_cast<size_t>(below);
    return curve[a] + (curve[std::min<size_t>(a + 1, kBins - 1)] - curve[a]) * (position - below);
  };

  Planes out{std::vector<float>(n), std::vector<float>(n), std::vector<float>(n)};
  const std::vector<float>* inputs[] = {&in.red, &in.green, &in.blue};
  std::vector<float>* outputs[] = {&out.red, &out.green, &out.blue};
  for (int c = 0; c < 3; ++c) {
    const std::vector<float>& x = *inputs[c];
    std::vector<float>& t = *outputs[c];
    float low = FLT_MAX, high = -FLT_MAX;
    for (size_t i = 0; i < n; ++i) {
      if (x[i] == 0.0f) continue;
      const float u = x[i] + 0.3f > 0.0f ? std::log10(x[i] + 0.3f) : -6.0f;
      t[i] = static_cast<float>(lookup(static_cast<double>(u)));
      low = std::min(low, t[i]);
      high = std::max(high, t[i]);
    }
    const float scale = 1.0f / (high - low);
    for (size_t i = 0; i < n; ++i) t[i] = x[i] == 0.0f ? 0.0f : (t[i] - low) * scale + 0.003921569f;
  }
  return out;
}

// 400 x 250 pixels, about 25 blocks of the logarithm passes. Each channel is
// a cosine over four decades whose peak and trough lie in inner blocks, one
// decade beyond their neighbours there, so that the range of any part left
// out of a join differs from the whole; the luminance differs along the image,
// so every part's histogram has another shape. Blue has zeros.
constexpr size_t kPixels = 400 * 250;

struct Extremes {
  size_t peak, trough;
};
constexpr Extremes kRed{62'000, 12'000}, kGreen{17'000, 67'000}, kBlue{41'000, 91'000};
constexpr size_t kDim = 53'000;

std::vector<float> Channel(Extremes at) {
  std::vector<float> values(kPixels);
  for (size_t i = 0; i < kPixels; ++i) {
    const double phase = 2.0 * std::numbers::pi * (static_cast<double>(i) - static_cast<double>(at.peak)) / kPixels;
    values[i] = static_cast<float>(std::pow(10.0, 1.5 + 2.0 * std::cos(phase)));
  }
  values[at.peak] *= 10.0f;
  values[at.trough] *= 0.1f;
  return values;
}

class Mai11AtSplitSizes : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = fs::temp_directory_path() / ("mai11-split-" + std::to_string(::getpid()) + "-" +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(folder);
    in = {Channel(kRed), Channel(kGreen), Channel(kBlue)};
    for (size_t i = 50; i < kPixels; i += 101) in.blue[i] = 0.0f;
    // Black pixels fall in the bin below that of the one dim pixel, the
    // smallest luminance: they count only if its part's minimum is lost.
    float others = FLT_MAX;
    for (size_t i = 0; i < kPixels; ++i) others = std::min(others, Luminance(in.red[i], in.green[i], in.blue[i]));
    ASSERT_GT(others, 0.4f);
    for (size_t i = 500; i < kPixels; i += 997) in.red[i] = in.green[i] = in.blue[i] = 0.0f;
    in.red[kDim] = in.green[kDim] = in.blue[kDim] = 0.35f;
    expected = SerialMai11(in);
  }
  void TearDown() override { fs::remove_all(folder); }

  // Outputs near 1 carry float ulps of 1.2e-7; one ulp more or less of a
  // curve value, divided by the channel's range (~0.9), stays below 1e-6.
  void ExpectOutputs(float red, float green, float blue, size_t i) {
    ASSERT_NEAR(red, expected.red[i], 1e-6) << "red " << i;
    ASSERT_NEAR(green, expected.green[i], 1e-6) << "green " << i;
    ASSERT_NEAR(blue, expected.blue[i], 1e-6) << "blue " << i;
  }

  fs::path folder;
  DroppedNotice notice;
  Planes in, expected;
};

// The parts and their joins follow from the size alone, but which thread
// takes each part changes from run to run: a few runs make it all but
// certain that parts ran on several threads.
constexpr int kRuns = 3;

TEST_F(Mai11AtSplitSizes, PlanesMatchTheSerialCurve) {
  std::vector<float> luminance(kPixels);
  for (size_t i = 0; i < kPixels; ++i) luminance[i] = Luminance(in.red[i], in.green[i], in.blue[i]);
  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE(run);
    Planes out{std::vector<float>(kPixels, -1.0f), std::vector<float>(kPixels, -1.0f),
               std::vector<float>(kPixels, -1.0f)};
    ComputeMai11ToneCurve(in.red.data(), in.green.data(), in.blue.data(), 400, 250, out.red.data(), out.green.data(),
                          out.blue.data(), luminance.data(), folder, notice);
    for (size_t i = 0; i < kPixels; ++i) ExpectOutputs(out.red[i], out.green[i], out.blue[i], i);
  }
}

TEST_F(Mai11AtSplitSizes, RecordsMatchTheSerialCurve) {
  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE(run);
    std::vector<Rgba> records(kPixels);
    for (size_t i = 0; i < kPixels; ++i) records[i] = {in.red[i], in.green[i], in.blue[i], 0.5f};
    ToneMapMai11Records(records.data(), kPixels, folder, notice);
    for (size_t i = 0; i < kPixels; ++i) {
      ExpectOutputs(records[i].red, records[i].green, records[i].blue, i);
      ASSERT_EQ(records[i].alpha, 1.0f) << i;
    }
  }
}

// A permutation of 0 .. n - 1 sorts to values[k] = k, so each percentile is
// its position h itself. The largest value comes first and the smallest last,
// where a sort that leaves out an end moves every order statistic by one.
TEST(Mantiuk06PercentilesAtSplitSizes, SortManyPartsOfAPermutation) {
  const size_t n = 200'000;  // hundreds of the sort's parts
  std::vector<float> values(n);
  for (size_t i = 0; i < n; ++i) values[i] = static_cast<float>(i * 7919 % n);
  std::swap(*std::find(values.begin(), values.end(), static_cast<float>(n - 1)), values.front());
  std::swap(*std::find(values.begin(), values.end(), 0.0f), values.back());
  const float lo = (static_cast<float>(n - 1) * 0.1f) * 0.01f;
  const float hi = (static_cast<float>(n - 1) * 99.9f) * 0.01f;
  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE(run);
    const Percentiles p = ComputePercentiles(values);
    // Integers up to 2^24 and h - floor(h) are exact: so is the interpolation.
    EXPECT_EQ(p.lo, lo);
    EXPECT_EQ(p.hi, hi);
  }
}

}  // namespace
}  // namespace Lumivex
