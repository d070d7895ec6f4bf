// One wavelength's point-spread pass on the GPU: its pattern is the pupil
// spectrum's power drawn at a scale that grows with the wavelength, as
// diffraction spreads longer waves further.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "gpu/ShaderLoading.h"
#include "gpu/TextureOperationsFixture.h"

namespace Lumivex {
namespace {

using Microsoft::WRL::ComPtr;
using testing::Image;

class PsfPatternTest : public testing::TextureOperationsTest {
 protected:
  // Wide enough that both patterns lie inside the part the pass leaves unfaded.
  static constexpr uint32_t kSide = 128;
  static constexpr float kAccumulated = 0.25f;

  void SetUp() override {
    testing::TextureOperationsTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(LoadComputeShader(device.Get(), shader, L"PsfComputeShader.cso"), S_OK);
    const D3D11_BUFFER_DESC desc{16, D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER, 0, 0, 0};
    ASSERT_EQ(device->CreateBuffer(&desc, nullptr, &parameters), S_OK);
  }

  // The pass, coloured by `colour`, over a spectrum whose power is a Gaussian of width 6 around
  // frequency 0 (texel (0, 0), negative frequencies wrapped to the far end),
  // added to a constant image; returns the added red channel.
  Image Pass(float wavelength) {
    Image real = testing::MakeImage(kSide, kSide, 4);
    for (uint32_t y = 0; y < kSide; ++y) {
      for (uint32_t x = 0; x < kSide; ++x) {
        const double kx = Frequency(x), ky = Frequency(y);
        real.At(x, y, 0) = static_cast<float>(std::exp(-(kx * kx + ky * ky) / (4.0 * 36.0)));  // squared: width 6
      }
    }
    const RenderTexture realTexture = Upload(real);
    const RenderTexture imaginary = Upload(testing::MakeImage(kSide, kSide, 4, 0.0f));
    const RenderTexture accumulated = Upload(testing::MakeImage(kSide, kSide, 4, kAccumulated));
    const RenderTexture result = Blank(kSide, kSide);
    const float block[4] = {wavelength, colour[0], colour[1], colour[2]};
    context->UpdateSubresource(parameters.Get(), 0, nullptr, block, 0, 0);
    EXPECT_EQ(operations.Dispatch(context.Get(), shader.Get(), {result.GetRenderTargetView()},
                                  {result.GetUnorderedAccessView()}, {parameters.Get()},
                                  {accumulated.GetShaderResourceView(), realTexture.GetShaderResourceView(),
                                   imaginary.GetShaderResourceView()},
                                  kSide, kSide),
              S_OK);
    Image added = Download(result);
    for (uint32_t i = 0; i < kSide * kSide; ++i) {
      for (uint32_t c = 0; c < 4; ++c) added.values[i * 4 + c] -= kAccumulated;
      // Each channel is the same power weighted by its own colour; alpha keeps
      // the accumulated image's.
      for (uint32_t c = 1; c < 3; ++c) {
        EXPECT_NEAR(added.values[i * 4 + c], added.values[i * 4] * colour[c] / colour[0], 1e-6)
            << "channel " << c << ", texel " << i;
      }
      EXPECT_EQ(added.values[i * 4 + 3], 0.0f) << "texel " << i;
    }
    return added;
  }

  static double Frequency(uint32_t texel) {
    return texel < kSide / 2 ? static_cast<double>(texel) : static_cast<double>(texel) - kSide;
  }

  // Root mean square of the frequency radius, weighted by the pattern.
  static double Radius(const Image& pattern) {
    double sum = 0.0, moment = 0.0;
    for (uint32_t y = 0; y < kSide; ++y) {
      for (uint32_t x = 0; x < kSide; ++x) {
        const double v = pattern.At(x, y, 0);
        sum += v;
        moment += v * (Frequency(x) * Frequency(x) + Frequency(y) * Frequency(y));
      }
    }
    return std::sqrt(moment / sum);
  }

  std::array<float, 3> colour = {1.0f, 1.0f, 1.0f};
  ComPtr<ID3D11ComputeShader> shader;
  ComPtr<ID3D11Buffer> parameters;
};

TEST_F(PsfPatternTest, PatternGrowsInProportionToTheWavelength) {
  const Image blue = Pass(450.0f);
  const Image red = Pass(700.0f);
  for (float v : blue.values) ASSERT_GE(v, -1e-6f) << "a power is never negative";
  // The pattern at wavelength l is the power drawn at a scale proportional to
  // l, so the radii stand as the wavelengths. Sampling the wide Gaussian
  // between its texels moves either radius by far less than 1 %.
  EXPECT_NEAR(Radius(red) / Radius(blue), 700.0 / 450.0, 0.01 * 700.0 / 450.0);
  // Both stay inside the spectrum's range: nothing of either is cut off.
  EXPECT_LT(Radius(red), kSide / 4.0);
}

TEST_F(PsfPatternTest, EachChannelIsWeightedByItsOwnColour) {
  // Unequal channels: a swapped or shared weight shows in the ratios Pass checks.
  colour = {0.8f, 0.5f, 0.25f};
  const Image coloured = Pass(575.0f);
  colour = {1.0f, 1.0f, 1.0f};
  const Image white = Pass(575.0f);
  double peak = 0.0;
  for (uint32_t i = 0; i < kSide * kSide; ++i) {
    peak = std::max(peak, static_cast<double>(white.values[i * 4]));
    // The red weight scales the white pattern; float products: ~1e-7.
    ASSERT_NEAR(coloured.values[i * 4], 0.8f * white.values[i * 4], 1e-6) << "texel " << i;
  }
  EXPECT_GT(peak, 0.5) << "the pattern is all but empty";
}

}  // namespace
}  // namespace Lumivex
