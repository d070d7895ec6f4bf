// Compute operations against a CPU computation of the same formula.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <functional>
#include <limits>

#include "tests/gpu/TextureOperationsFixture.h"

namespace Lumivex::testing {
namespace {

// Used both as special inputs and as expected results, which Near accepts only exactly.
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

using Texel = std::array<double, 4>;

// One element-wise operation: how to run it and what each target texel must
// hold, given the texels of the first source (4 channels) and of the second
// (4 channels, or 1 for a scalar field).
struct ElementWiseCase {
  const char* name;
  // 1 or 2. The second texture is uploaded and passed either way; one-source cases ignore it in
  // run and expected.
  int sources;
  // 4, or 1 for an R32_FLOAT scalar field that every colour channel is multiplied or divided by.
  uint32_t secondChannels;
  // 1 gives an R32_FLOAT target, and only channel 0 is then compared.
  uint32_t targetChannels;
  float low, high;              // range of the random inputs
  std::vector<float> specials;  // put into the colour channels of the first texels of the first source
  // Arguments in order: operations, context, target, first source, second source.
  std::function<HRESULT(TextureOperations&, ID3D11DeviceContext*, const RenderTexture&, const RenderTexture&,
                        const RenderTexture&)>
      run;
  // b points at the matching texel of the second source, which has secondChannels floats per
  // texel.
  std::function<Texel(const float* a, const float* b)> expected;
  // Single-precision arithmetic against double: a few ulp; the transcendental
  // functions of the device are allowed some more.
  double tolerance = 1e-6;
};

// Each channel gets a different value, so results with swapped channels fail.
const glm::vec3 kConstant(0.5f, -2.0f, 3.0f);
const glm::vec3 kWeight(2.0f, -0.25f, 1.5f);
// Each lower bound lies below the matching upper bound, so Clamp's expected value is a plain max
// then min.
const glm::vec3 kLower(-0.5f, 0.0f, 0.25f);
const glm::vec3 kUpper(0.5f, 0.75f, 2.0f);

// f gets each of red, green and blue with its channel index, and alpha passes through unchanged,
// so every case built on Colour also checks that alpha is untouched.
Texel Colour(const float* a, const std::function<double(double, int)>& f) {
  return {f(a[0], 0), f(a[1], 1), f(a[2], 2), a[3]};
}

// std::max(NaN, bound) would return the NaN, so NaN is mapped to the bound explicitly: NaN with
// bound -0.5 gives -0.5, and 3 gives 3.
double BoundBelow(double v, double bound) { return std::isnan(v) ? bound : std::max(v, bound); }

std::vector<ElementWiseCase> Cases() {
  using O = TextureOperations;
  using T = const RenderTexture&;
  // Random inputs lie in [low, high). The logarithm cases start at 0.001 to stay in the domain,
  // and their specials take std::log's own results as expected: 0 gives -inf, -1 gives NaN, inf
  // stays inf and NaN stays NaN.
  return {
      {"Copy",
       1,
       4,
       4,
       -10,
       10,
       {kInf, -kInf, kNaN},
       [](O& o, auto* c, T t, T a, T) { return o.Copy(c, t, a); },
       [](const float* a, const float*) {
         // All four channels are copied, including the infinities and NaN placed in the first
         // texels.
         return Texel{a[0], a[1], a[2], a[3]};
       }},
      {"Luminance",
       1,
       4,
       1,
       0,
       4,
       {},
       [](O& o, auto* c, T t, T a, T) { return o.Luminance(c, t, a); },
       [](const float* a, const float*) {
         // Weights 0.2126, 0.7152 and 0.0722 on red, green and blue; alpha is left out, and only
         // channel 0 is compared because targetChannels is 1.
         return Texel{0.2126 * a[0] + 0.7152 * a[1] + 0.0722 * a[2], 0, 0, 0};
       }},
      {"ConstantAddition",
       1,
       4,
       4,
       -10,
       10,
       {},
       [](O& o, auto* c, T t, T a, T) { return o.ConstantAddition(c, t, a, kConstant); },
       [](const float* a, const float*) { return Colour(a, [](double v, int i) { return v + kConstant[i]; }); }},
      {"Subtraction",
       2,
       4,
       4,
       -10,
       10,
       {},
       [](O& o, auto* c, T t, T a, T b) { return o.Subtraction(c, t, a, b); },
       [](const float* a, const float* b) { return Colour(a, [b](double v, int i) { return v - b[i]; }); }},
      {"Multiplication",
       2,
       4,
       4,
       -10,
       10,
       {},
       [](O& o, auto* c, T t, T a, T b) { return o.Multiplication(c, t, a, b); },
       [](const float* a, const float* b) { return Colour(a, [b](double v, int i) { return v * b[i]; }); }},
      {"ConstantMultiplication",
       1,
       4,
       4,
       -10,
       10,
       {},
       [](O& o, auto* c, T t, T a, T) { return o.ConstantMultiplication(c, t, a, kConstant); },
       [](const float* a, const float*) { return Colour(a, [](double v, int i) { return v * kConstant[i]; }); }},
      {"ScalarMultiplication",
       2,
       1,
       4,
       -10,
       10,
       {},
       [](O& o, auto* c, T t, T a, T b) { return o.ScalarMultiplication(c, t, a, b); },
       [](const float* a, const float* b) { return Colour(a, [b](double v, int) { return v * b[0]; }); }},
      // A zero divisor in green: IEEE infinities, and NaN for 0 / 0.
      {"ConstantDivision",
       1,
       4,
       4,
       -10,
       10,
       {0.0f, 1.0f, -1.0f},
       [](O& o, auto* c, T t, T a, T) { return o.ConstantDivision(c, t, a, glm::vec3(2.0f, 0.0f, -4.0f)); },
       [](const float* a, const float*) {
         // Same divisors as the call. With the specials in green, 0 / 0 gives NaN, 1 / 0 gives
         // +inf and -1 / 0 gives -inf.
         const double d[3] = {2.0, 0.0, -4.0};
         return Colour(a, [&d](double v, int i) { return v / d[i]; });
       }},
      {"ScalarDivision",
       2,
       1,
       4,
       -10,
       10,
       {},
       [](O& o, auto* c, T t, T a, T b) { return o.ScalarDivision(c, t, a, b); },
       [](const float* a, const float* b) { return Colour(a, [b](double v, int) { return v / b[0]; }); }},
      {"LinearCombination",
       2,
       4,
       4,
       -10,
       10,
       {},
       [](O& o, auto* c, T t, T a, T b) { return o.LinearCombination(c, t, a, kWeight, b, kConstant); },
       [](const float* a, const float* b) {
         // Red is 2a + 0.5b, green -0.25a - 2b, and blue 1.5a + 3b.
         return Colour(a, [b](double v, int i) { return kWeight[i] * v + kConstant[i] * b[i]; });
       }},
      {"LowerBound",
       1,
       4,
       4,
       -1,
       1,
       {kNaN, -kInf, kInf},
       [](O& o, auto* c, T t, T a, T) { return o.LowerBound(c, t, a, kLower); },
       [](const float* a, const float*) {
         // The input range -1 to 1 lies on both sides of every bound. Specials: NaN and -inf
         // become the bound, +inf stays +inf.
         return Colour(a, [](double v, int i) { return BoundBelow(v, kLower[i]); });
       }},
      {"Clamp",
       1,
       4,
       4,
       -1,
       3,
       {kNaN, -kInf, kInf},
       [](O& o, auto* c, T t, T a, T) { return o.Clamp(c, t, a, kLower, kUpper); },
       [](const float* a, const float*) {
         // The lower bound is applied first, so NaN ends at the lower bound and +inf at the upper;
         // for example, green 3 gives 0.75.
         return Colour(a, [](double v, int i) { return std::min(BoundBelow(v, kLower[i]), double{kUpper[i]}); });
       }},
      {"Log",
       1,
       4,
       4,
       0.001f,
       1000,
       {0.0f, -1.0f, kInf, kNaN},
       [](O& o, auto* c, T t, T a, T) { return o.Log(c, t, a); },
       [](const float* a, const float*) { return Colour(a, [](double v, int) { return std::log(v); }); },
       1e-5},
      {"Log10",
       1,
       4,
       4,
       0.001f,
       1000,
       {0.0f, -1.0f, kInf},
       [](O& o, auto* c, T t, T a, T) { return o.Log10(c, t, a); },
       [](const float* a, const float*) { return Colour(a, [](double v, int) { return std::log10(v); }); },
       1e-5},
      {"Exp10",
       1,
       4,
       4,
       -5,
       5,
       {-kInf, 100.0f},
       [](O& o, auto* c, T t, T a, T) { return o.Exp10(c, t, a); },
       [](const float* a, const float*) {
         // 10 to the 38.6 is beyond float's maximum of about 3.4e38, so larger exponents expect
         // +inf. The special 100 checks that overflow, and -inf gives 0.
         return Colour(a, [](double v, int) { return v > 38.6 ? double{kInf} : std::pow(10.0, v); });
       },
       1e-5},
      {"Absolute",
       1,
       4,
       4,
       -10,
       10,
       {-kInf},
       [](O& o, auto* c, T t, T a, T) { return o.Absolute(c, t, a); },
       [](const float* a, const float*) { return Colour(a, [](double v, int) { return std::fabs(v); }); }},
  };
}

// Parameterised over Cases(); each case runs as its own test.
class ElementWiseTest : public TextureOperationsTest, public ::testing::WithParamInterface<ElementWiseCase> {};

TEST_P(ElementWiseTest, MatchesCpuOnOddSizes) {
  const ElementWiseCase& c = GetParam();
  // Neither size is a multiple of 16. As DispatchRunsWholeGroupsAndClearsFirst shows, a width of
  // 17 takes two groups across, the second of them covering a single column.
  for (auto [width, height] : {std::pair{17u, 5u}, std::pair{33u, 31u}}) {
    SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
    Image a = RandomImage(width, height, 4, c.low, c.high, 1);
    for (size_t i = 0; i < c.specials.size(); ++i) {
      // Special i overwrites red, green and blue of texel i, counted row by row from the top left;
      // alpha keeps its random value.
      for (int k = 0; k < 3; ++k) a.values[i * 4 + k] = c.specials[i];
    }
    // Divisors stay away from zero.
    const bool divides = std::string(c.name) == "ScalarDivision";
    // Seed 2 differs from the first source's seed 1, so the two sources never hold the same
    // values.
    const Image b = RandomImage(width, height, c.secondChannels, divides ? 0.5f : c.low, divides ? 2.0f : c.high, 2);
    const RenderTexture first = Upload(a);
    const RenderTexture second = Upload(b);
    RenderTexture target = Blank(width, height, c.targetChannels);

    // target is passed first, then the two sources, matching the order of run's parameters.
    ASSERT_EQ(c.run(operations, context.Get(), target, first, second), S_OK);
    const Image result = Download(target);

    for (uint32_t y = 0; y < height; ++y) {
      for (uint32_t x = 0; x < width; ++x) {
        // The second pointer advances by b.channels per texel, so a scalar field gives one float
        // per texel.
        const Texel expected = c.expected(&a.values[(y * width + x) * 4], &b.values[(y * width + x) * b.channels]);
        // Channels beyond targetChannels are not compared.
        for (uint32_t k = 0; k < c.targetChannels; ++k) {
          ASSERT_TRUE(Near(result.At(x, y, k), expected[k], c.tolerance))
              << c.name << " at " << x << ", " << y << " channel " << k << " of " << a.At(x, y, k);
        }
      }
    }
  }
}

// The case name becomes the test name, so names must be unique and contain only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Operations, ElementWiseTest, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The in-place operations update R32_FLOAT scalar fields, the format of
// every caller.
TEST_F(TextureOperationsTest, InPlaceOperationsUpdateScalarFields) {
  // Both images are one-channel R32_FLOAT fields, and seeds 3 and 4 make them differ.
  const Image a = RandomImage(17, 5, 1, -4, 4, 3);
  const Image b = RandomImage(17, 5, 1, -4, 4, 4);
  const RenderTexture source = Upload(b);
  struct Case {
    const char* name;
    std::function<HRESULT(const RenderTexture&)> run;
    std::function<double(double, double)> expected;
  } cases[] = {
      {"MultiplicationEqual",
       [&](const RenderTexture& t) { return operations.MultiplicationEqual(context.Get(), t, source); },
       [](double v, double s) { return v * s; }},
      {"ConstantMultiplicationEqual",
       [&](const RenderTexture& t) { return operations.ConstantMultiplicationEqual(context.Get(), t, -1.5f); },
       [](double v, double) { return v * -1.5; }},
      {"LinearCombinationEqual",
       [&](const RenderTexture& t) { return operations.LinearCombinationEqual(context.Get(), t, 0.5f, source, 3.0f); },
       [](double v, double s) { return 0.5 * v + 3.0 * s; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh upload for each case, since each case overwrites inout.
    const RenderTexture inout = Upload(a);
    ASSERT_EQ(c.run(inout), S_OK);
    const Image result = Download(inout);
    for (size_t i = 0; i < a.values.size(); ++i) {
      ASSERT_TRUE(Near(result.values[i], c.expected(a.values[i], b.values[i]), 1e-6)) << "texel " << i;
    }
  }
}

TEST_F(TextureOperationsTest, SourceReadsOutsideItsSizeAreZero) {
  // Values in [1, 2) are never zero, so a texel copied from inside the source cannot be mistaken
  // for the zero fill.
  const Image a = RandomImage(17, 5, 4, 1, 2);
  const RenderTexture source = Upload(a);
  RenderTexture target = Blank(20, 9);
  ASSERT_EQ(operations.Copy(context.Get(), target, source), S_OK);
  const Image result = Download(target);
  for (uint32_t y = 0; y < 9; ++y) {
    for (uint32_t x = 0; x < 20; ++x) {
      for (uint32_t k = 0; k < 4; ++k) {
        // Texels beyond 17 x 5 must be exactly 0 in all four channels, alpha included.
        ASSERT_EQ(result.At(x, y, k), x < 17 && y < 5 ? a.At(x, y, k) : 0.0f) << x << ", " << y;
      }
    }
  }
}

TEST_F(TextureOperationsTest, ShiftMovesTexelsCircularly) {
  // Shifting by minus half the size swaps diagonally opposite quadrants.
  const Image a = RandomImage(32, 32, 4, -1, 1);
  const RenderTexture source = Upload(a);
  RenderTexture target = Blank(32, 32);
  ASSERT_EQ(operations.Shift(context.Get(), target, source, -16, -16), S_OK);
  Image result = Download(target);
  for (uint32_t y = 0; y < 32; ++y) {
    for (uint32_t x = 0; x < 32; ++x) {
      // A shift by -16 moves source texel (x + 16) mod 32 to x; target (0, 0), for example, holds
      // source (16, 16).
      ASSERT_EQ(result.At(x, y, 0), a.At((x + 16) % 32, (y + 16) % 32, 0)) << x << ", " << y;
    }
  }
  // Odd sizes, offsets of either sign and beyond the size.
  const Image b = RandomImage(17, 5, 4, -1, 1);
  const RenderTexture odd = Upload(b);
  RenderTexture oddTarget = Blank(17, 5);
  for (auto [dx, dy] : {std::pair{3, -2}, std::pair{-40, 11}, std::pair{17, 0}}) {
    ASSERT_EQ(operations.Shift(context.Get(), oddTarget, odd, dx, dy), S_OK);
    result = Download(oddTarget);
    for (int y = 0; y < 5; ++y) {
      for (int x = 0; x < 17; ++x) {
        // Adding 17 before the second mod keeps the result non-negative. For example, dx = -40 and
        // x = 0 give 40 % 17 = 6, then (6 + 17) % 17 = 6.
        const int sx = ((x - dx) % 17 + 17) % 17;
        // For example, dy = 11 and y = 0 give -11 % 5 = -1, then (-1 + 5) % 5 = 4.
        const int sy = ((y - dy) % 5 + 5) % 5;
        for (uint32_t k = 0; k < 4; ++k) {
          ASSERT_EQ(result.At(x, y, k), b.At(sx, sy, k)) << "shift " << dx << ", " << dy << " at " << x << ", " << y;
        }
      }
    }
  }
}

// One pass of the blur the shaders document: taps up to floor(extent x sigma),
// zero outside, normalised by the weights of the taps inside the image.
Image CpuBlurPass(const Image& in, double sigma, double extent, bool alongRows) {
  Image out = MakeImage(in.width, in.height, in.channels);
  // The radius truncates: sigma 1.5 with extent 3 gives floor(4.5) = 4, so 9 taps.
  const int radius = static_cast<int>(std::floor(extent * sigma));
  for (uint32_t y = 0; y < in.height; ++y) {
    for (uint32_t x = 0; x < in.width; ++x) {
      for (uint32_t k = 0; k < in.channels; ++k) {
        double sum = 0, weights = 0;
        for (int t = -radius; t <= radius; ++t) {
          const int sx = static_cast<int>(x) + (alongRows ? t : 0);
          const int sy = static_cast<int>(y) + (alongRows ? 0 : t);
          // Taps beyond the edge are skipped and add nothing to weights, so edge texels are
          // normalised by the weights of fewer taps.
          if (sx < 0 || sy < 0 || sx >= static_cast<int>(in.width) || sy >= static_cast<int>(in.height)) continue;
          // An unnormalised Gaussian; dividing by weights at the end makes the taps sum to 1.
          const double w = std::exp(-t * t / (2 * sigma * sigma));
          sum += w * in.At(sx, sy, k);
          weights += w;
        }
        // The t = 0 tap is always inside the image and has weight 1, so weights is never zero.
        out.At(x, y, k) = static_cast<float>(sum / weights);
      }
    }
  }
  return out;
}

TEST_F(TextureOperationsTest, BlurRunsRowsIntoTemporaryThenColumns) {
  const Image a = RandomImage(33, 31, 4, 0, 1);
  const RenderTexture source = Upload(a);
  RenderTexture temporary = Blank(33, 31);
  RenderTexture target = Blank(33, 31);
  // A whole reach of 6 taps, a reach of 4.5 that truncates to 4, and a copy.
  for (auto [sigma, extent] : {std::pair{2.0f, 3.0f}, std::pair{1.5f, 3.0f}, std::pair{0.0f, 3.0f}}) {
    SCOPED_TRACE("sigma " + std::to_string(sigma));
    // The row pass ends up in temporary, which is downloaded below and checked on its own.
    ASSERT_EQ(operations.Blur(context.Get(), target, temporary, source, sigma, extent), S_OK);
    // With sigma 0 the CPU weight would be 0 / 0, so the input itself is expected in both textures
    // instead.
    const Image rows = sigma > 0 ? CpuBlurPass(a, sigma, extent, true) : a;
    const Image both = sigma > 0 ? CpuBlurPass(rows, sigma, extent, false) : a;
    const Image gpuRows = Download(temporary);
    const Image gpuBoth = Download(target);
    // Sums of at most 13 weighted float terms: a few ulp of values below 1.
    for (size_t i = 0; i < a.values.size(); ++i) {
      ASSERT_NEAR(gpuRows.values[i], rows.values[i], 2e-6) << "row pass, value " << i;
      ASSERT_NEAR(gpuBoth.values[i], both.values[i], 2e-6) << "column pass, value " << i;
    }
  }
}

// The glare simulation dispatches this shader itself: two spectra in, their
// texel-wise complex product out, each channel its own complex number.
TEST_F(TextureOperationsTest, ComplexMultiplicationOfTwoSpectra) {
  // Per channel, parts 0 and 1 hold the real and imaginary parts of the first spectrum, and parts
  // 2 and 3 those of the second.
  Image parts[4];
  RenderTexture textures[4];
  for (uint32_t i = 0; i < 4; ++i) {
    parts[i] = RandomImage(17, 5, 4, -2, 2, 20 + i);
    textures[i] = Upload(parts[i]);
  }
  RenderTexture real = Blank(17, 5);
  RenderTexture imaginary = Blank(17, 5);
  // Two outputs, each given both as a render-target view and as an unordered-access view, then
  // four inputs in the order real 1, imaginary 1, real 2, imaginary 2.
  ASSERT_EQ(operations.Dispatch(context.Get(), operations.complexMultiplicationComputeShader.Get(),
                                {real.GetRenderTargetView(), imaginary.GetRenderTargetView()},
                                {real.GetUnorderedAccessView(), imaginary.GetUnorderedAccessView()}, {},
                                {textures[0].GetShaderResourceView(), textures[1].GetShaderResourceView(),
                                 textures[2].GetShaderResourceView(), textures[3].GetShaderResourceView()},
                                17, 5),
            S_OK);
  const Image gotReal = Download(real);
  const Image gotImaginary = Download(imaginary);
  for (size_t i = 0; i < gotReal.values.size(); ++i) {
    // (a + bi)(c + di) = (ac - bd) + (ad + bc)i, computed in double.
    const std::complex<double> product = std::complex<double>(parts[0].values[i], parts[1].values[i]) *
                                         std::complex<double>(parts[2].values[i], parts[3].values[i]);
    ASSERT_TRUE(Near(gotReal.values[i], product.real(), 1e-6)) << "value " << i;
    ASSERT_TRUE(Near(gotImaginary.values[i], product.imag(), 1e-6)) << "value " << i;
  }
}

// The 5-point stencil with a neighbour beyond the edge taken from the edge
// texel, on a non-square image so that a swapped axis shows: x^2 + 3 y^2 has
// Laplacian 8 inside, a flat image 0 up to its border. Small integers: exact.
TEST_F(TextureOperationsTest, LaplaceReplicatesTheEdgeTexels) {
  constexpr int w = 17, h = 5;
  const std::pair<std::function<float(int, int)>, double> images[] = {
      {[](int x, int y) { return float(x * x + 3 * y * y); }, 8.0}, {[](int, int) { return 2.5f; }, 0.0}};
  for (const auto& [image, inside] : images) {
    // Alpha is filled with 0.25 and never overwritten, and the check below expects the result's
    // alpha to equal it.
    Image f = MakeImage(w, h, 4, 0.25f);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        // Channel k holds the image times k + 1, so the inside Laplacian is 8, 16 and 24 for the
        // first image.
        for (int k = 0; k < 3; ++k) f.At(x, y, k) = image(x, y) * float(k + 1);
      }
    }
    const RenderTexture source = Upload(f);
    RenderTexture target = Blank(w, h);
    ASSERT_EQ(operations.Laplace(context.Get(), target, source), S_OK);
    const Image result = Download(target);
    // Clamped coordinates replicate the edge texel for neighbours beyond the border.
    auto at = [&f](int x, int y, int k) -> double { return f.At(std::clamp(x, 0, w - 1), std::clamp(y, 0, h - 1), k); };
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        for (int k = 0; k < 3; ++k) {
          const double expected =
              at(x - 1, y, k) + at(x + 1, y, k) + at(x, y - 1, k) + at(x, y + 1, k) - 4 * at(x, y, k);
          // Only inside texels must match the analytic value. At x = 0 of x squared, the
          // replicated neighbour gives 0 + 1 - 2 x 0 = 1 instead of 2.
          if (x > 0 && y > 0 && x < w - 1 && y < h - 1) {
            ASSERT_EQ(expected, inside * (k + 1));
          }
          // An exact comparison: small integers times 1 to 3 are exact in float.
          ASSERT_EQ(result.At(x, y, k), expected) << x << ", " << y;
        }
        ASSERT_EQ(result.At(x, y, 3), 0.25f);
      }
    }
  }
}

TEST_F(TextureOperationsTest, ColorMapLookupInterpolatesBetweenStops) {
  Image map = MakeImage(3, 1, 4);
  // Three stops on a 3 x 1 map, at positions 0, 0.5 and 1.
  const float stops[3][4] = {{0, 0, 1, 1}, {0, 1, 0, 0.5f}, {1, 0, 0, 0}};
  for (int i = 0; i < 3; ++i) std::copy(stops[i], stops[i] + 4, &map.values[i * 4]);
  // Covers the stops themselves, the halfway points between them, values clamped from below and
  // from above, NaN, and 0.1, which lies on neither.
  const std::vector<float> values = {0.0f, 0.25f, 0.5f, 0.75f, 1.0f, -3.0f, 7.0f, kNaN, 0.1f};
  Image image = MakeImage(static_cast<uint32_t>(values.size()), 1, 1);
  image.values = values;
  const RenderTexture mapTexture = Upload(map);
  const RenderTexture imageTexture = Upload(image);
  RenderTexture target = Blank(image.width, 1);
  ASSERT_EQ(operations.ColorMapLookup(context.Get(), target, imageTexture, mapTexture), S_OK);
  const Image result = Download(target);
  for (size_t i = 0; i < values.size(); ++i) {
    // NaN is expected to map to the first stop; every other value is clamped to [0, 1].
    const double v = std::isnan(values[i]) ? 0.0 : std::clamp(double{values[i]}, 0.0, 1.0);
    // For example, 0.75 gives position 1.5, halfway from stop 1 to stop 2: red 0.5, green 0.5,
    // blue 0, alpha 0.25.
    const double position = v * 2;
    // min keeps position 2 (value 1) from indexing past the last stop; high then equals low, and
    // the difference term is zero.
    const int low = std::min(static_cast<int>(position), 2);
    const int high = std::min(low + 1, 2);
    for (int k = 0; k < 4; ++k) {
      const double expected = stops[low][k] + (position - low) * (stops[high][k] - stops[low][k]);
      ASSERT_NEAR(result.At(static_cast<uint32_t>(i), 0, k), expected, 1e-6) << "value " << values[i];
    }
  }
}

TEST_F(TextureOperationsTest, DispatchRunsWholeGroupsAndClearsFirst) {
  RenderTexture target = Blank(17, 16);
  const struct {
    uint32_t width, height;
    // Expected group counts: 17 x 1 takes 2 groups across, 16 x 16 exactly 1, and a zero width
    // none.
    UINT groups[3];
  } cases[] = {{17, 1, {2, 1, 1}}, {16, 16, {1, 1, 1}}, {0, 5, {0, 1, 1}}};
  for (const auto& c : cases) {
    ASSERT_EQ(
        operations.Dispatch(context.Get(), operations.copyComputeShader.Get(), {target.GetRenderTargetView()},
                            {target.GetUnorderedAccessView()}, {}, {target.GetShaderResourceView()}, c.width, c.height),
        S_OK);
    const d3d11test::ContextCounters counters = d3d11test::GetCounters(context.Get());
    // The product is compared first so that, in the zero-width case, the counts on the other axes
    // are left unchecked.
    EXPECT_EQ(counters.lastDispatchGroups[0] * counters.lastDispatchGroups[1] * counters.lastDispatchGroups[2],
              c.groups[0] * c.groups[1] * c.groups[2])
        << c.width << " x " << c.height;
    if (c.groups[0] != 0) {
      EXPECT_EQ(counters.lastDispatchGroups[0], c.groups[0]);
      EXPECT_EQ(counters.lastDispatchGroups[1], c.groups[1]);
    }
  }
  // The last dispatch ran no group, so the target shows only the clear.
  const Image result = Download(target);
  // The clear gives 0 in red, green and blue and 1 in alpha; it shows because the zero-width
  // dispatch wrote nothing.
  for (size_t i = 0; i < result.values.size(); ++i) ASSERT_EQ(result.values[i], i % 4 == 3 ? 1.0f : 0.0f);
  // Everything is unbound afterwards.
  ComPtr<ID3D11ComputeShader> shader;
  // After Dispatch returns, the compute stage must hold no shader, no view in UAV slot 0 and no
  // resource in SRV slot 0.
  context->CSGetShader(&shader, nullptr, nullptr);
  ID3D11UnorderedAccessView* uav = nullptr;
  context->CSGetUnorderedAccessViews(0, 1, &uav);
  ID3D11ShaderResourceView* srv = nullptr;
  context->CSGetShaderResources(0, 1, &srv);
  EXPECT_EQ(shader.Get(), nullptr);
  EXPECT_EQ(uav, nullptr);
  EXPECT_EQ(srv, nullptr);
}

TEST_F(TextureOperationsTest, ReadBackSizesAndFormats) {
  const RenderTexture one = Blank(1, 1);
  // A 1 x 1 four-channel texture reads back as 4 floats, and a one-channel field as one float per
  // texel.
  EXPECT_EQ(operations.ReadBackTexture(device.Get(), context.Get(), one).size(), 4u);
  const RenderTexture field = Blank(640, 480, 1);
  EXPECT_EQ(operations.ReadBackTexture(device.Get(), context.Get(), field).size(), 640u * 480u);
  // ReadBackScalar rejects the 640 x 480 field with std::logic_error.
  EXPECT_THROW(operations.ReadBackScalar(device.Get(), context.Get(), field), std::logic_error);
  RenderTexture mask;
  // R8_UNORM is neither of the float formats this fixture uses, and reading it back throws
  // HResultError with E_INVALIDARG.
  ASSERT_EQ(mask.Create(device.Get(), 4, 4, DXGI_FORMAT_R8_UNORM), S_OK);
  try {
    operations.ReadBackTexture(device.Get(), context.Get(), mask);
    ADD_FAILURE() << "no exception";
  } catch (const HResultError& e) {
    EXPECT_EQ(e.Code(), E_INVALIDARG);
  }
}

TEST_F(TextureOperationsTest, TargetWithoutUnorderedAccessViewRaisesFail) {
  const Image a = RandomImage(4, 4, 4, 0, 1);
  SourceRenderTexture readOnly;
  // The row pitch is 64 bytes: 4 texels of 4 floats of 4 bytes.
  ASSERT_EQ(readOnly.Create(device.Get(), 4, 4, DXGI_FORMAT_R32G32B32A32_FLOAT, a.values.data(), 64), S_OK);
  const RenderTexture source = Upload(a);
  try {
    // Copy into a target without an unordered-access view throws E_FAIL instead of returning it.
    operations.Copy(context.Get(), readOnly, source);
    ADD_FAILURE() << "no exception";
  } catch (const HResultError& e) {
    EXPECT_EQ(e.Code(), E_FAIL);
  }
}

// Uses the plain fixture, so operations is never initialised.
TEST_F(GpuTest, OperationsBeforeInitializeReturnEPointer) {
  TextureOperations operations;
  RenderTexture a = [&] {
    RenderTexture t;
    EXPECT_EQ(t.Create(device.Get(), 4, 4, DXGI_FORMAT_R32G32B32A32_FLOAT), S_OK);
    return t;
  }();
  // b is a copy of a; only the null checks of the operations are tested here.
  RenderTexture b = a;
  auto* c = context.Get();
  EXPECT_EQ(operations.Copy(c, a, b), E_POINTER);                            // no shader
  EXPECT_EQ(operations.ConstantAddition(c, a, b, glm::vec3(1)), E_POINTER);  // no parameter buffer
  EXPECT_EQ(operations.ConstantMultiplicationEqual(c, a, 2.0f), E_POINTER);
  EXPECT_EQ(operations.Shift(c, a, b, 1, 1), E_POINTER);
  EXPECT_EQ(operations.Blur(c, a, b, b, 1.0f, 3.0f), E_POINTER);
  // A null shader, and then a null context too, each give E_POINTER.
  EXPECT_EQ(operations.Dispatch(c, nullptr, {}, {}, {}, {}, 4, 4), E_POINTER);
  EXPECT_EQ(operations.Dispatch(nullptr, nullptr, {}, {}, {}, {}, 4, 4), E_POINTER);
  // Sum is checked with a pyramid built by the same uninitialised object.
  const auto levels = operations.CreateReductionPyramid(device.Get(), 4, 4, DXGI_FORMAT_R32G32B32A32_FLOAT);
  EXPECT_EQ(operations.Sum(c, levels, a), E_POINTER);
  EXPECT_EQ(operations.DrawTexture(nullptr, a, b), E_POINTER);
  EXPECT_EQ(operations.DrawGammaCorrected(c, a, b, 2.2f, true, 1.0f), E_POINTER);
  EXPECT_EQ(operations.DrawGlareLens(c, a, b, b, 1.0f, 1.0f, 1.0f), E_POINTER);
}

}  // namespace
}  // namespace Lumivex::testing
