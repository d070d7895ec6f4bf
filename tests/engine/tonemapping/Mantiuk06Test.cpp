// The contrast-domain tone mapper on the GPU: each pass against the
// double-precision reference on small odd sizes, the level count, the
// transducer's table and round trip, the operator's null space, the
// percentiles, the whole stage against the reference, and what the stage does
// to real photographs.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "Mantiuk06Reference.h"
#include "engine/tonemapping/ToneMapMantiuk06.h"
#include "gpu/TextureOperationsFixture.h"
#include "platform/concurrency/CriticalSection.h"
#include "platform/diagnostics/DebugOutput.h"
#include "platform/imaging/DirectXTex.h"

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
// Odd sides, square, wide and tall; the larger ones span more than one group
// of 16 texels along their longer side.
const Size kOddSizes[] = {{3, 3}, {17, 9}, {33, 31}, {9, 37}};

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

  // Level k is (W >> k) x (H >> k) while both sides are at least 3; either
  // side may be the one that reaches 3 first.
  struct Case {
    uint32_t width, height, levels;
  };
  const Case cases[] = {{3, 3, 1}, {3, 5, 1}, {5, 3, 1}, {7, 9, 2}, {9, 7, 2}, {13, 6, 2}, {2, 9, 0}, {9, 2, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    const std::vector<RenderTexture> levels = passes.CreateIntermediate(c.width, c.height);
    const std::vector<GradientPair> pairs = passes.CreatePyramid(c.width, c.height);
    ASSERT_EQ(levels.size(), c.levels);
    ASSERT_EQ(pairs.size(), c.levels);
    for (uint32_t k = 0; k < c.levels; ++k) {
      for (const RenderTexture* level : {&levels[k], &pairs[k].first, &pairs[k].second}) {
        EXPECT_EQ(level->GetWidth(), c.width >> k) << "level " << k;
        EXPECT_EQ(level->GetHeight(), c.height >> k) << "level " << k;
      }
    }
  }
}

TEST_F(Mantiuk06Test, TransformToGInvertsTransformToR) {
  Mantiuk06Passes passes = Passes();
  const Image gradients = testing::RandomImage(33, 31, 1, -3.0f, 3.0f, 11);
  RenderTexture image = Upload(gradients);
  passes.TransformToR(image);
  passes.TransformToG(image);
  const Image back = Download(image);
  // Float exp and log around exact table interpolations: a few units in the
  // last place of G, far inside 1e-4.
  for (size_t i = 0; i < gradients.values.size(); ++i) {
    ASSERT_TRUE(Near(back.values[i], gradients.values[i], 1e-4)) << i;
  }
}

// The transducer at the points that define it, with values worked out from the
// Weber-contrast table by hand: W = 10^|G| - 1 looked up among the contrasts
// W_i of the responses i / 106.
TEST_F(Mantiuk06Test, TransducerFollowsTheWeberContrastTable) {
  Mantiuk06Passes passes = Passes();
  const double log2 = std::log10(2.0);
  // W = 1 lies between W_31 = 0.995242 and W_32 = 1.092169.
  const double rOfLog2 = (31.0 + (1.0 - 0.995242) / (1.092169 - 0.995242)) / 106.0;
  // Small contrasts are on the first segment, W_0 = 0 to W_1 = 0.01: nearly
  // linear in G, R = (10^G - 1) / 0.01 / 106, about 2.17 G.
  const double tiny = 1e-4;
  const double rOfTiny = std::expm1(tiny * std::log(10.0)) / 0.01 / 106.0;
  const double tableEnd = std::log10(1.0 + 10510.080619);
  // Each case maps its value to the expected one through the pass under test.
  struct Case {
    const char* name;
    double value, expected;
  };
  auto check = [&](void (Mantiuk06Passes::*pass)(const RenderTexture&), double (*reference)(double),
                   const std::vector<Case>& cases) {
    Image values = testing::MakeImage(cases.size(), 1, 1);
    for (size_t i = 0; i < cases.size(); ++i) values.values[i] = static_cast<float>(cases[i].value);
    RenderTexture image = Upload(values);
    (passes.*pass)(image);
    const Image result = Download(image);
    // Float lookups of float contrasts: a few units in the last place,
    // relative to the value (1e-5 of it is far below a wrong segment or
    // formula).
    for (size_t i = 0; i < cases.size(); ++i) {
      SCOPED_TRACE(cases[i].name);
      EXPECT_NEAR(result.values[i], cases[i].expected, 1e-5 * std::fabs(cases[i].expected) + 1e-12);
      EXPECT_NEAR(reference(cases[i].value), cases[i].expected, 1e-9);
    }
    return result;
  };
  const Image responses = check(
      &Mantiuk06Passes::TransformToR, ref::ToResponse,
      {
          {"zero", 0.0, 0.0},
          {"tiny", tiny, rOfTiny},
          {"tiny negative", -tiny, -rOfTiny},
          {"log10(2)", log2, rOfLog2},
          {"-log10(2)", -log2, -rOfLog2},
          // W = 10^1.28 - 1 = 18.0543, just above W_60 = 18.027221.
          {"mid contrast", 1.28, (60.0 + (std::pow(10.0, 1.28) - 1.0 - 18.027221) / (20.138345 - 18.027221)) / 106.0},
          {"the table's end", tableEnd, 1.0},
          {"beyond the table's end", 5.0, 1.0},
          {"far beyond, negative", -30.0, -1.0},
      });
  // Nearly linear near zero: the quadratic term of 10^G - 1 adds G ln(10) / 2
  // (2.3e-4 here) to the slope relatively, and no cancellation may add more.
  EXPECT_NEAR(responses.values[1] / tiny, std::log(10.0) / 1.06, 1e-3);

  // The inverse, also beyond the responses' range, where it saturates.
  check(&Mantiuk06Passes::TransformToG, ref::ToGradient,
        {
            {"zero", 0.0, 0.0},
            {"tiny", rOfTiny, tiny},
            {"log10(2)", rOfLog2, log2},
            {"-log10(2)", -rOfLog2, -log2},
            {"one", 1.0, tableEnd},
            {"beyond one", 1.5, tableEnd},
            {"beyond minus one", -7.0, -tableEnd},
        });
}

// The closed-form power law 54.09288 |G|^0.4185 is a fit of the transducer for
// mid contrasts: there the table agrees with it to within a step and a half
// (of 106); near zero the table is linear and far below it.
TEST(Mantiuk06Transducer, AgreesWithThePowerLawForMidContrasts) {
  for (int i = 0; i <= 11; ++i) {
    const double g = 0.5 + 0.1 * i;
    EXPECT_NEAR(106.0 * ref::ToResponse(g), 54.09288 * std::pow(g, 0.4185), 1.5) << g;
  }
  EXPECT_LT(106.0 * ref::ToResponse(0.001), 0.1 * 54.09288 * std::pow(0.001, 0.4185));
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

  Run ToneMap(const Image& input, bool changed = true, const Image* previous = nullptr, float contrastFactor = 0.4f) {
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
        progress, Mantiuk06Settings{changed, contrastFactor, input.width, input.height, MaxLuminance(input)}, target,
        source, [&](const IRenderTexture&) { ++run.shown; });
    run.result = Download(target);
    return run;
  }

  concurrency::critical_section lock;
};

// Black pixels and pixels without blue: their luminance and that channel meet
// the lower bound of maxLuminance x 1e-7 before the logarithm and the ratios.
Image WithBlackPixels(uint32_t width, uint32_t height) {
  Image image = HdrImage(width, height);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      if ((x + 2 * y) % 5 == 0) image.At(x, y, 2) = 0.0f;
      if ((x * y) % 23 == 7) {
        for (int c = 0; c < 3; ++c) image.At(x, y, c) = 0.0f;
      }
    }
  }
  return image;
}

TEST_F(Mantiuk06StageTest, WholeStageMatchesThePlainCpuImplementation) {
  struct Case {
    const char* name;
    Image input;
  };
  const std::vector<Case> cases{{"smooth", HdrImage(48, 32)},
                                {"black pixels and empty channels", WithBlackPixels(48, 32)},
                                {"taller than wide", HdrImage(32, 48)}};
  Run smooth;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lumivex::diagnostics::DebugOutputCapture capture;
    const Run run = ToneMap(c.input);
    if (&c == &cases.front()) smooth = run;
    EXPECT_EQ(capture.Text(), L"") << "the solve should converge";
    const std::vector<double> expected = ref::ToneMap(c.input.values, c.input.width, c.input.height, 0.4);
    // Both solves take the same steps (about two dozen iterations here); they
    // differ only by float32 rounding in the GPU's passes and reductions, which
    // reaches a few 1e-6 in the mapped values (all in 0..1). 1e-4 keeps a wide
    // margin, while another constant, stencil, iteration rule, percentile or
    // lower bound moves pixels by 1e-3 and more.
    double worst = 0.0;
    for (size_t i = 0; i < expected.size(); ++i) {
      if (i % 4 == 3) continue;
      worst = std::max(worst, std::fabs(run.result.values[i] - expected[i]));
    }
    EXPECT_LT(worst, 1e-4);
  }

  const Run& run = smooth;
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

// Sample photographs, under the sanitizers one of them reduced by box means to
// 256 x 128: photograph-sized solves would dominate the suite there.
#ifdef LUMIVEX_SMALL_FIXTURES
constexpr uint32_t kFactor = 4;
const char* const kPhotographs[] = {"studio.hdr"};
#else
constexpr uint32_t kFactor = 1;
const char* const kPhotographs[] = {"studio.hdr", "courtyard.hdr"};
#endif

Image Photograph(const std::string& name) {
  const std::filesystem::path path = std::filesystem::path(LUMIVEX_SAMPLES_DIR) / name;
  DirectX::ScratchImage scratch;
  EXPECT_EQ(DirectX::LoadFromHDRFile(path.wstring().c_str(), nullptr, scratch), S_OK) << path;
  const DirectX::Image* full = scratch.GetImage(0, 0, 0);
  if (!full || full->format != DXGI_FORMAT_R32G32B32A32_FLOAT) {
    ADD_FAILURE() << "no RGBA float image in " << path;
    return {};
  }
  const auto width = static_cast<uint32_t>(full->width / kFactor),
             height = static_cast<uint32_t>(full->height / kFactor);
  Image image = testing::MakeImage(width, height, 4);
  for (uint32_t y = 0; y < height * kFactor; ++y) {
    const auto* row = reinterpret_cast<const float*>(full->pixels + y * full->rowPitch);
    for (uint32_t x = 0; x < width * kFactor; ++x) {
      for (uint32_t c = 0; c < 4; ++c) image.At(x / kFactor, y / kFactor, c) += row[4 * x + c] / (kFactor * kFactor);
    }
  }
  return image;
}

double Luminance(const Image& image, size_t pixel) {
  const float* t = &image.values[4 * pixel];
  return 0.7152 * t[1] + 0.2126 * t[0] + 0.0722 * t[2];
}

// Mean difference of the colour channels in 8-bit steps.
double MeanSteps(const Image& a, const Image& b) {
  double sum = 0.0;
  size_t count = 0;
  for (size_t i = 0; i < a.values.size(); ++i) {
    if (i % 4 == 3) continue;
    sum += 255.0 * std::fabs(a.values[i] - b.values[i]);
    ++count;
  }
  return sum / double(count);
}

// Local detail: what remains of the result's log10 luminance after the best
// straight line in the input's log10 luminance (a global curve of that shape
// leaves nothing). The input's luminance is bounded below as the stage
// bounds it; clamped pixels are left out, the clamp is no detail.
double DetailResidual(const Image& input, const Image& result) {
  const double eps = MaxLuminance(input) * 1e-7;
  std::vector<double> xs, ys;
  for (size_t i = 0; i < result.values.size() / 4; ++i) {
    const float* t = &result.values[4 * i];
    const double in = Luminance(input, i), out = Luminance(result, i);
    if (t[0] >= 1.0f || t[1] >= 1.0f || t[2] >= 1.0f || !(out > 0.0)) continue;
    xs.push_back(std::log10(std::max(in, eps)));
    ys.push_back(std::log10(out));
  }
  const auto n = double(xs.size());
  double mx = 0, my = 0;
  for (size_t i = 0; i < xs.size(); ++i) mx += xs[i] / n, my += ys[i] / n;
  double sxx = 0, sxy = 0;
  for (size_t i = 0; i < xs.size(); ++i) sxx += (xs[i] - mx) * (xs[i] - mx), sxy += (xs[i] - mx) * (ys[i] - my);
  const double slope = sxy / sxx;
  double residual = 0;
  for (size_t i = 0; i < xs.size(); ++i) {
    const double e = ys[i] - my - slope * (xs[i] - mx);
    residual += e * e / n;
  }
  return std::sqrt(residual);
}

// On real photographs the operator must be local: the contrast factor changes
// the picture, and the result is no global curve of the input. A global curve
// left 0.001 to 0.007 log10 of detail on these two, and factors 0.1 and 0.9
// differed by 0.04 to 0.12 steps; the local operator leaves 0.04 to 0.05 and
// differs by 8 to 11 steps.
TEST_F(Mantiuk06StageTest, ContrastFactorAndLocalDetailShowOnPhotographs) {
  for (const char* name : kPhotographs) {
    SCOPED_TRACE(name);
    const Image photo = Photograph(name);
    ASSERT_FALSE(photo.values.empty());
    const Image low = ToneMap(photo, true, nullptr, 0.1f).result;
    const Image middle = ToneMap(photo, true, nullptr, 0.4f).result;
    const Image high = ToneMap(photo, true, nullptr, 0.9f).result;
    const double spread = MeanSteps(low, high), detail = DetailResidual(photo, middle);
    std::cout << name << " " << photo.width << " x " << photo.height << ": factors 0.1 and 0.9 differ by " << spread
              << " 8-bit steps; detail residual " << detail << " log10\n";
    EXPECT_GE(spread, 2.0);
    EXPECT_GE(detail, 0.03);
  }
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
