// A device with initialised texture operations, and helpers to upload small
// generated images and read results back, for the texture-operation, drawing
// and FFT tests.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "GpuTestSupport.h"
#include "gpu/RenderTexture.h"
#include "gpu/TextureOperations.h"
#include "platform/d3d11/D3D11.h"
#include "platform/d3d11/Testing.h"

namespace Lumivex::testing {

using Microsoft::WRL::ComPtr;

// An image in memory: channels floats per texel, rows from the top.
struct Image {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t channels = 4;
  std::vector<float> values;

  float& At(uint32_t x, uint32_t y, uint32_t c) { return values[(size_t{y} * width + x) * channels + c]; }
  float At(uint32_t x, uint32_t y, uint32_t c) const { return values[(size_t{y} * width + x) * channels + c]; }
};

inline Image MakeImage(uint32_t width, uint32_t height, uint32_t channels, float fill = 0.0f) {
  return Image{width, height, channels, std::vector<float>(size_t{width} * height * channels, fill)};
}

// Values uniformly in [low, high), reproducible per seed.
inline Image RandomImage(uint32_t width, uint32_t height, uint32_t channels, float low, float high, uint32_t seed = 1) {
  Image image = MakeImage(width, height, channels);
  std::mt19937 generator(seed);
  std::uniform_real_distribution<float> distribution(low, high);
  for (float& v : image.values) v = distribution(generator);
  return image;
}

// On the shared test device, its context cleared before each test.
class GpuTest : public gputest::GpuTest {
 protected:
  void SetUp() override {
    gputest::GpuTest::SetUp();
    device = gputest::GpuTest::device();
    context = gputest::GpuTest::context();
  }

  RenderTexture Upload(const Image& image) {
    RenderTexture texture;
    const DXGI_FORMAT format = image.channels == 4 ? DXGI_FORMAT_R32G32B32A32_FLOAT : DXGI_FORMAT_R32_FLOAT;
    const D3D11_SUBRESOURCE_DATA data{image.values.data(), image.width * image.channels * 4,
                                      image.width * image.height * image.channels * 4};
    EXPECT_EQ(texture.Create(device.Get(), image.width, image.height, format, DXGI_FORMAT_UNKNOWN, &data), S_OK);
    return texture;
  }

  RenderTexture Blank(uint32_t width, uint32_t height, uint32_t channels = 4) {
    RenderTexture texture;
    const DXGI_FORMAT format = channels == 4 ? DXGI_FORMAT_R32G32B32A32_FLOAT : DXGI_FORMAT_R32_FLOAT;
    EXPECT_EQ(texture.Create(device.Get(), width, height, format), S_OK);
    return texture;
  }

  // An image-size texture as the panel makes them, with its depth buffer.
  RenderTexture PanelTexture(const Image& content) {
    RenderTexture texture;
    const D3D11_SUBRESOURCE_DATA data{content.values.data(), content.width * 16, 0};
    EXPECT_EQ(texture.Create(device.Get(), content.width, content.height, DXGI_FORMAT_R32G32B32A32_FLOAT,
                             DXGI_FORMAT_D24_UNORM_S8_UINT, &data),
              S_OK);
    return texture;
  }

  Image Download(TextureOperations& operations, const RenderTexture& texture) {
    Image image{texture.width, texture.height, texture.format == DXGI_FORMAT_R32_FLOAT ? 1u : 4u, {}};
    image.values = operations.ReadBackTexture(device.Get(), context.Get(), texture);
    return image;
  }

  ComPtr<ID3D11Device> device;
  ComPtr<ID3D11DeviceContext> context;
};

// Texture operations initialised once per test.
class TextureOperationsTest : public GpuTest {
 protected:
  void SetUp() override {
    GpuTest::SetUp();
    if (HasFatalFailure()) return;
    operations.Initialize(device.Get());
  }

  Image Download(const RenderTexture& texture) { return GpuTest::Download(operations, texture); }

  TextureOperations operations;
};

// Same value, or both NaN, or within tolerance relative to max(1, |expected|).
inline ::testing::AssertionResult Near(float actual, double expected, double tolerance) {
  if (std::isnan(expected)) {
    return std::isnan(actual) ? ::testing::AssertionSuccess()
                              : ::testing::AssertionFailure() << actual << " is not NaN";
  }
  if (std::isinf(expected)) {
    return actual == static_cast<float>(expected) ? ::testing::AssertionSuccess()
                                                  : ::testing::AssertionFailure() << actual << " != " << expected;
  }
  const double error = std::fabs(double{actual} - expected);
  const double scale = std::fmax(1.0, std::fabs(expected));
  if (error <= tolerance * scale) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << actual << " differs from " << expected << " by " << error;
}

}  // namespace Lumivex::testing
