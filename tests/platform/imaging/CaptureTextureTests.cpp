// Reading GPU textures back into memory through the Direct3D 11 layer.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "GpuTestSupport.h"
#include "ImagingTestSupport.h"
#include "platform/imaging/DirectXTex.h"

using namespace DirectX;
using Microsoft::WRL::ComPtr;

namespace {

// device() and context() used throughout come from gputest::GpuTest.
class CaptureTextureTest : public gputest::GpuTest {};

std::vector<float> Ramp(size_t count) {
  std::vector<float> values(count);
  // Values start negative and step by a quarter: index 0 gives -3, index 12 gives 0 and index 13
  // gives 0.25, so sign, zero and fractions are all covered.
  for (size_t i = 0; i < count; ++i) values[i] = 0.25f * float(i) - 3.0f;
  return values;
}

TEST_F(CaptureTextureTest, ReadsAFloatTextureWithItsSizeAndFormat) {
  // An odd width, so that rows of the copy and of the image differ in padding.
  const UINT width = 7, height = 5;
  // 7 x 5 texels of four floats each: 140 values.
  const std::vector<float> texels = Ramp(width * height * 4);
  auto texture = gputest::UploadTexture(device(), width, height, DXGI_FORMAT_R32G32B32A32_FLOAT, texels);
  ScratchImage image;
  ASSERT_EQ(CaptureTexture(device(), context(), texture.Get(), image), S_OK);
  EXPECT_EQ(image.GetMetadata().width, width);
  EXPECT_EQ(image.GetMetadata().height, height);
  EXPECT_EQ(image.GetMetadata().format, DXGI_FORMAT_R32G32B32A32_FLOAT);
  ASSERT_EQ(image.GetImageCount(), 1u);
  const Image& first = *image.GetImage(0, 0, 0);
  // Each row is 7 x 16 = 112 bytes with no padding, which lets the single memcmp below cover every
  // row.
  ASSERT_EQ(first.rowPitch, width * 16u);
  EXPECT_EQ(std::memcmp(first.pixels, texels.data(), texels.size() * sizeof(float)), 0);
}

TEST_F(CaptureTextureTest, ReadsEveryMipLevelOfEveryArrayItemAndMasks) {
  const UINT width = 4, height = 4;
  // 4 x 4, two mip levels, two array items, one byte per texel, one sample, shader-readable.
  D3D11_TEXTURE2D_DESC desc{
      width, height, 2, 2, DXGI_FORMAT_R8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE, 0, 0};
  std::vector<std::vector<uint8_t>> levels;
  std::vector<D3D11_SUBRESOURCE_DATA> data;
  for (UINT item = 0; item < 2; ++item)
    for (UINT mip = 0; mip < 2; ++mip) {
      const UINT side = width >> mip;
      levels.emplace_back(side * side);
      // Each byte encodes item, mip and index, e.g. item 1, mip 1, texel 3 gives 113, so a level
      // copied from the wrong subresource fails.
      for (size_t i = 0; i < levels.back().size(); ++i) levels.back()[i] = uint8_t(100 * item + 10 * mip + i);
    }
  // Ordered by item, then mip: i % 2 is the mip, and the row pitch equals the side in bytes for
  // this one-byte format.
  for (UINT i = 0; i < 4; ++i) data.push_back({levels[i].data(), width >> (i % 2), 0});
  ComPtr<ID3D11Texture2D> texture;
  ASSERT_EQ(device()->CreateTexture2D(&desc, data.data(), &texture), S_OK);
  ScratchImage image;
  ASSERT_EQ(CaptureTexture(device(), context(), texture.Get(), image), S_OK);
  ASSERT_EQ(image.GetImageCount(), 4u);
  for (UINT item = 0; item < 2; ++item)
    for (UINT mip = 0; mip < 2; ++mip) {
      // Arguments are mip, item, slice.
      const Image* level = image.GetImage(mip, item, 0);
      ASSERT_NE(level, nullptr);
      const auto& expected = levels[item * 2 + mip];
      // Compares slicePitch bytes: 16 for mip 0 and 4 for mip 1.
      EXPECT_EQ(std::vector<uint8_t>(level->pixels, level->pixels + level->slicePitch), expected)
          << "item " << item << " mip " << mip;
    }
}

TEST_F(CaptureTextureTest, RefusesMissingArgumentsAndResourcesThatAreNoTexture) {
  auto texture = gputest::UploadTexture(device(), 2, 2, DXGI_FORMAT_R32_FLOAT, {1, 2, 3, 4});
  auto buffer = gputest::MakeConstantBuffer(device(), 16);
  ScratchImage image;
  EXPECT_EQ(CaptureTexture(nullptr, context(), texture.Get(), image), E_INVALIDARG);
  EXPECT_EQ(CaptureTexture(device(), nullptr, texture.Get(), image), E_INVALIDARG);
  EXPECT_EQ(CaptureTexture(device(), context(), nullptr, image), E_INVALIDARG);
  // A constant buffer is a resource but not a texture, so it is refused like a null argument.
  EXPECT_EQ(CaptureTexture(device(), context(), buffer.Get(), image), E_INVALIDARG);
  // None of the refusals put anything into image.
  EXPECT_EQ(image.GetImageCount(), 0u);
}

// The save path: a rendered float texture read back and written as Radiance.
TEST_F(CaptureTextureTest, CapturedTextureWritesAndReadsBackAsRadiance) {
  const std::vector<float> texels = Ramp(16 * 16 * 4);
  std::vector<float> positive(texels.size());
  // Radiance stores no alpha and no negative colours, so alpha is 1 and colours are made
  // non-negative.
  for (size_t i = 0; i < texels.size(); ++i) positive[i] = i % 4 == 3 ? 1.0f : std::abs(texels[i]);
  auto texture = gputest::UploadTexture(device(), 16, 16, DXGI_FORMAT_R32G32B32A32_FLOAT, positive);
  ScratchImage captured;
  ASSERT_EQ(CaptureTexture(device(), context(), texture.Get(), captured), S_OK);
  TemporaryDirectory dir;
  const std::wstring path = (dir / "saved.hdr").wstring();
  ASSERT_EQ(SaveToHDRFile(*captured.GetImage(0, 0, 0), path.c_str()), S_OK);
  ScratchImage read;
  ASSERT_EQ(LoadFromHDRFile(path.c_str(), nullptr, read), S_OK);
  // Read with the same four-float stride as positive.
  const float* out = reinterpret_cast<const float*>(read.GetPixels());
  for (size_t i = 0; i < positive.size(); i += 4) {
    // The three channels share one exponent, so each channel's error scales with the texel's
    // largest channel; the small constant covers a largest value near zero.
    const float largest = std::max({positive[i], positive[i + 1], positive[i + 2]});
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(out[i + c], positive[i + c], largest / 128.0f + 1e-6f) << i;
  }
}

}  // namespace
