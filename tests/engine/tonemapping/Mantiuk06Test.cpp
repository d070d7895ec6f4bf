// The contrast-domain tone mapper on the GPU: each pass against the
// double-precision reference on small odd sizes, the level count, the
// transducer's round trip, the operator's null space, the percentiles, and the
// whole stage against the reference.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "Mantiuk06Reference.h"
#include "engine/tonemapping/ToneMapMantiuk06.h"
#include "gpu/TextureOperationsFixture.h"
#include "platform/concurrency/CriticalSection.h"
#include "platform/diagnostics/DebugOutput.h"

namespace Lumivex {
namespace {

using testing::Image;
using testing::Near;
namespace ref = reference;

ref::Field ToField(const Image& image) {
  ref::Field f = ref::Field::Zero(image.width, image.height);
  for (size_t i = 0; i < f.values.size(); ++i) f.values[i] = image.values[i * image.channels];
  return f;
}

class Mantiuk06Test : public testing::TextureOperationsTest {
 protected:
  void SetUp() override {
    TextureOperationsTest::SetUp();
    if (HasFatalFailure()) return;
    LoadMantiuk06Shaders(device.Get(), shaders);
  }

  Mantiuk06Passes Passes() { return Mantiuk06Passes(device.Get(), context.Get(), operations, shaders); }

  // Single-precision arithmetic against double: a few units in the last place
  // of values of order 1, and GPU pow (exp2 of log2) loses some more bits for
  // the transducer's exponents; 1e-4 relative to max(1, |expected|) covers it
  // and is far below the change any wrong stencil or constant makes.
  void ExpectField(const Image& actual, const ref::Field& expected, double tolerance = 1e-4) {
    ASSERT_EQ(actual.width, expected.width);
    ASSERT_EQ(actual.height, expected.height);
    for (size_t i = 0; i < expected.values.size(); ++i) {
      ASSERT_TRUE(Near(actual.values[i], expected.values[i], tolerance)) << "texel " << i;
    }
  }

  Mantiuk06Shaders shaders;
};

struct Size {
  uint32_t width, height;
};
const Size kOddSizes[] = {{3, 3}, {17, 9}, {33, 31}};

TEST_F(Mantiuk06Test, EachPassMatchesTheDoublePrecisionReference) {
  Mantiuk06Passes passes = Passes();
  for (const Size size : kOddSizes) {
    SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height));
    const Image input = testing::RandomImage(size.width, size.height, 1, -2.0f, 2.0f, size.width);
    const ref::Field field = ToField(input);
    const RenderTexture source = Upload(input);

    RenderTexture first = Blank(size.width, size.height, 1), second = Blank(size.width, size.height, 1);
    passes.Gradient(first, second, source);
    const ref::Pair gradient = ref::Gradient(field);
    ExpectField(Download(first), gradient.first);
    ExpectField(Download(second), gradient.second);

    const Image start = testing::RandomImage(size.width, size.height, 1, -1.0f, 1.0f, 7);
    RenderTexture sum = Upload(start);
    passes.Divergence(sum, first, second);
    ref::Field expectedSum = ToField(start);
    ref::AddDivergence(expectedSum, gradient);
    ExpectField(Download(sum), expectedSum);

    RenderTexture coarse = Blank(size.width / 2, size.height / 2, 1);
    passes.DownSample(coarse, source);
    ExpectField(Download(coarse), ref::DownSample(field));

    const Image coarseInput = testing::RandomImage(size.width / 2, size.height / 2, 1, -1.0f, 1.0f, 3);
    RenderTexture finer = Blank(size.width, size.height, 1);
    passes.UpSample(finer, Upload(coarseInput));
    ExpectField(Download(finer), ref::UpSample(ToField(coarseInput), size.width, size.height));

    RenderTexture weight = Blank(size.width, size.height, 1);
    passes.ScaleFactor(weight, source);
    ExpectField(Download(weight), ref::Map(field, ref::Weight));

    RenderTexture transformed = Upload(input);
    passes.TransformToR(transformed);
    ExpectField(Download(transformed), ref::Map(field, ref::ToResponse));
    RenderTexture responses = Upload(input);
    passes.TransformToG(responses);
    ExpectField(Download(responses), ref::Map(field, ref::ToGradient));
  }
}

TEST_F(Mantiuk06Test, PassesRefuseMismatchedSizes) {
  Mantiuk06Passes passes = Passes();
  RenderTexture a = Blank(9, 9, 1), b = Blank(8, 9, 1), c = Blank(5, 4, 1);
  EXPECT_THROW(passes.Divergence(a, b, b), std::logic_error);
  EXPECT_THROW(passes.Divergence(a, a, b), std::logic_error);
  EXPECT_THROW(passes.DownSample(c, a), std::logic_error);
  EXPECT_THROW(passes.UpSample(a, c), std::logic_error);
}

TEST(Mantiuk06Levels, CountFollowsTheHalvingRule) {
  struct Case {
    uint32_t width, height, levels;
  };
  const Case cases[] = {{1920, 1080, 9}, {1024, 768, 9}, {640, 480, 8}, {3, 3, 1},
                        {2, 100, 0},     {100, 2, 0},    {5, 5, 1},     {6, 6, 2}};
  for (const Case& c : cases) EXPECT_EQ(LevelCount(c.width, c.height), c.levels) << c.width << " x " << c.height;
}

TEST_F(Mantiuk06Test, LevelListsHaveTheHalvedSizes) {
  Mantiuk06Passes passes = Passes();
  const std::vector<RenderTexture> intermediate = passes.CreateIntermediate(1920, 1080);
  const std::vector<GradientPair> pyramid = passes.CreatePyramid(1920, 1080);
  ASSERT_EQ(intermediate.size(), 9u);
  ASSERT_EQ(pyramid.size(), 9u);
  EXPECT_EQ(intermediate.back().GetWidth(), 7u);
  EXPECT_EQ(intermediate.back().GetHeight(), 4u);
  EXPECT_EQ(pyramid[3].second.GetWidth(), 240u);
  EXPECT_TRUE(passes.CreatePyramid(2, 50).empty());
}

TEST_F(Mantiuk06Test, TransformToGInvertsTransformToR) {
  Mantiuk06Passes passes = Passes();
  const Image gradients = testing::RandomImage(33, 31, 1, -3.0f, 3.0f, 11);
  RenderTexture image = Upload(gradients);
  passes.TransformToR(image);
  passes.TransformToG(image);
  const Image back = Download(image);
  // Two single-precision pows: relative error about 1e-6 times the exponents.
  for (size_t i = 0; i < gradients.values.size(); ++i) {
    ASSERT_TRUE(Near(back.values[i], gradients.values[i], 1e-4)) << i;
  }
}

TEST_F(Mantiuk06Test, OperatorMapsAConstantToZeroAndMatchesTheReference) {
  Mantiuk06Passes passes = Passes();
  const Image logLuminance = testing::RandomImage(33, 31, 1, -2.0f, 2.0f, 5);
  std::vector<RenderTexture> intermediate = passes.CreateIntermediate(33, 31);
  std::vector<GradientPair> pyramid = passes.CreatePyramid(33, 31);
  passes.ComputeGradientPyramid(pyramid, intermediate, Upload(logLuminance));
  const std::vector<GradientPair> scale = passes.CreateScale(pyramid);
  auto apply = [&](const Image& v) {
    RenderTexture out = Blank(33, 31, 1);
    passes.ComputeGradientPyramid(pyramid, intermediate, Upload(v));
    passes.MultiplyByScale(pyramid, scale);
    passes.SumDivergence(out, intermediate, pyramid);
    return Download(out);
  };
  // Differences of equal values and means of equal values are exact.
  for (float v : apply(testing::MakeImage(33, 31, 1, 2.5f)).values) ASSERT_EQ(v, 0.0f);

  std::vector<ref::Pair> referenceScale;
  for (const ref::Pair& level : ref::GradientPyramid(ToField(logLuminance))) {
    referenceScale.push_back({ref::Map(level.first, ref::Weight), ref::Map(level.second, ref::Weight)});
  }
  const Image v = testing::RandomImage(33, 31, 1, -1.0f, 1.0f, 9);
  const ref::Field expected = ref::ApplyOperator(ToField(v), referenceScale);
  // Weights reach about 1e3 and a texel sums up to ten weighted differences over
  // five levels: single-precision sums of terms up to 1e4 lose about 1e-3.
  double largest = 0.0;
  for (double e : expected.values) largest = std::max(largest, std::fabs(e));
  const Image actual = apply(v);
  for (size_t i = 0; i < expected.values.size(); ++i) {
    ASSERT_NEAR(actual.values[i], expected.values[i], 1e-5 * largest) << i;
  }
}

TEST_F(Mantiuk06Test, SumDivergenceWithoutLevelsIsOutOfRange) {
  Mantiuk06Passes passes = Passes();
  std::vector<RenderTexture> intermediate;
  RenderTexture out = Blank(2, 5, 1);
  EXPECT_THROW(passes.SumDivergence(out, intermediate, {}), std::out_of_range);
}

TEST(Mantiuk06Percentiles, InterpolateBetweenNeighboursAndIgnoreNonFiniteValues) {
  auto ramp = [](size_t n) {
    std::vector<float> values(n);
    for (size_t i = 0; i < n; ++i) values[n - 1 - i] = static_cast<float>(i);  // sorted by the function
    return values;
  };
  // n = 1001: positions exactly 1 and 999.
  Percentiles p = ComputePercentiles(ramp(1001));
  EXPECT_EQ(p.lo, 1.0f);
  EXPECT_EQ(p.hi, 999.0f);
  // n = 1000: positions 0.999 and 998.001 in single precision.
  p = ComputePercentiles(ramp(1000));
  EXPECT_NEAR(p.lo, 0.999f, 1e-5);
  EXPECT_NEAR(p.hi, 998.001f, 1e-3);

  std::vector<float> values = ramp(1001);
  const float nan = std::nanf(""), inf = std::numeric_limits<float>::infinity();
  values.insert(values.begin() + 500, {nan, inf, -inf, nan});
  p = ComputePercentiles(values);
  EXPECT_EQ(p.lo, 1.0f);
  EXPECT_EQ(p.hi, 999.0f);

  p = ComputePercentiles({nan, nan});
  EXPECT_EQ(p.lo, 0.0f);
  EXPECT_EQ(p.hi, 0.0f);
}

// A smooth HDR test image: four decades of luminance across, a ripple down,
// and colours that differ per pixel.
Image HdrImage(uint32_t width, uint32_t height) {
  Image image = testing::MakeImage(width, height, 4);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const float level = std::pow(10.0f, -2.0f + 4.0f * x / (width - 1)) * (1.2f + std::sin(0.4f * y));
      image.At(x, y, 0) = level * (0.5f + 0.5f * (y % 3));
      image.At(x, y, 1) = level;
      image.At(x, y, 2) = level * (1.5f - 0.01f * x);
      image.At(x, y, 3) = 1.0f;
    }
  }
  return image;
}

float MaxLuminance(const Image& image) {
  float m = 0.0f;
  for (size_t i = 0; i < image.values.size(); i += 4) {
    m = std::max(m, (0.7152f * image.values[i + 1] + 0.2126f * image.values[i]) + 0.0722f * image.values[i + 2]);
  }
  return m;
}

class Mantiuk06StageTest : public Mantiuk06Test {
 protected:
  struct Run {
    Image result;
    std::vector<double> progress;
    int shown = 0;
  };

  Run ToneMap(const Image& input, bool changed = true, const Image* previous = nullptr) {
    Run run;
    RenderTexture target = previous ? Upload(*previous) : Blank(input.width, input.height);
    RenderTexture source = Upload(input);
    UpdateProgress progress;
    progress.Status = L"StatusTonemappingString";
    ToneMapMantiuk06(
        device.Get(), context.Get(), operations, shaders, lock,
        [&](const UpdateProgress& p) {
          EXPECT_EQ(p.Status, L"StatusTonemappingString");
          run.progress.push_back(p.TonemappingProgress);
        },
        progress, Mantiuk06Settings{changed, 0.4f, input.width, input.height, MaxLuminance(input)}, target, source,
        [&](const IRenderTexture&) { ++run.shown; });
    run.result = Download(target);
    return run;
  }

  concurrency::critical_section lock;
};

TEST_F(Mantiuk06StageTest, WholeStageMatchesThePlainCpuImplementation) {
  const Image input = HdrImage(48, 32);
  lumivex::diagnostics::DebugOutputCapture capture;
  const Run run = ToneMap(input);
  EXPECT_EQ(capture.Text(), L"") << "the solve should converge";
  const std::vector<double> expected = ref::ToneMap(input.values, 48, 32, 0.4);
  // Both solves take the same steps (about two dozen iterations here); they
  // differ only by float32 rounding in the GPU's passes and reductions, which
  // reaches a few 1e-6 in the mapped values (all in 0..1). 1e-4 keeps a wide
  // margin, while another constant, stencil, iteration rule or percentile
  // moves pixels by 1e-3 and more.
  double worst = 0.0;
  for (size_t i = 0; i < expected.size(); ++i) {
    if (i % 4 == 3) continue;
    worst = std::max(worst, std::fabs(run.result.values[i] - expected[i]));
  }
  EXPECT_LT(worst, 1e-4);
  // The result spans the display range: dark pixels near 10^-2.3, bright ones at 1.
  float low = 1.0f, high = 0.0f;
  for (size_t i = 1; i < run.result.values.size(); i += 4) {
    low = std::min(low, run.result.values[i]);
    high = std::max(high, run.result.values[i]);
  }
  EXPECT_LT(low, 0.02f);
  EXPECT_GT(high, 0.9f);

  // Progress: the record first, then 0 from the solver's first iteration, rising, and 100 last.
  ASSERT_GE(run.progress.size(), 3u);
  EXPECT_EQ(run.progress[1], 0.0);
  EXPECT_EQ(run.progress.back(), 100.0);
  for (double p : run.progress) {
    EXPECT_GE(p, 0.0);
    EXPECT_LE(p, 100.0);
  }
  EXPECT_EQ(run.shown + 2, static_cast<int>(run.progress.size()));
}

TEST_F(Mantiuk06StageTest, UnchangedParametersLeaveTheTargetAndReportOneHundred) {
  const Image input = HdrImage(17, 9);
  const Image previous = testing::RandomImage(17, 9, 4, 0.0f, 1.0f, 4);
  const Run run = ToneMap(input, false, &previous);
  EXPECT_EQ(run.result.values, previous.values);
  EXPECT_EQ(run.progress, (std::vector<double>{0.0, 100.0}));
  EXPECT_EQ(run.shown, 0);
}

TEST_F(Mantiuk06StageTest, DegenerateImagesGiveFiniteResults) {
  struct Case {
    const char* name;
    Image input;
  };
  Image mixed = HdrImage(17, 9);
  mixed.At(3, 4, 1) = std::nanf("");
  const std::vector<Case> cases{
      {"all black", testing::MakeImage(17, 9, 4, 0.0f)},
      {"uniform", testing::MakeImage(17, 9, 4, 0.5f)},
      {"two rows: no pyramid level", HdrImage(33, 2)},
      {"two columns", HdrImage(2, 17)},
      {"a NaN texel", mixed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Run run;
    ASSERT_NO_THROW(run = ToneMap(c.input));
    for (size_t i = 0; i < run.result.values.size(); ++i) {
      if (i % 4 == 3) continue;
      ASSERT_TRUE(std::isfinite(run.result.values[i])) << i;
      ASSERT_GE(run.result.values[i], 0.0f);
      ASSERT_LE(run.result.values[i], 1.0f);
    }
    EXPECT_EQ(run.progress.back(), 100.0);
  }
}

}  // namespace
}  // namespace Lumivex
