/*
 * Checks the pixel conversion helpers and how ScratchImage lays out and indexes array items and
 * mip levels.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ImagingTestSupport.h"
#include "platform/imaging/PixelConversion.h"

using namespace DirectX;

namespace {

TEST(PixelConversion, SrgbBytesOfLinearValues) {
  struct Case {
    float linear;
    int byte;
  };
  // Out-of-range inputs clamp: negatives and NaN give 0, and values above 1 and infinity give 255.
  const Case cases[] = {{0.0f, 0},   {-1.0f, 0},  {std::numeric_limits<float>::quiet_NaN(), 0},
                        {0.001f, 3}, {0.5f, 188}, {0.18f, 118},
                        {1.0f, 255}, {7.5f, 255}, {std::numeric_limits<float>::infinity(), 255}};
  for (const Case& c : cases) EXPECT_EQ(detail::LinearToSrgbByte(c.linear), c.byte) << c.linear;
}

TEST(PixelConversion, HalfFloats) {
  struct Case {
    uint16_t half;
    float value;
  };
  const Case cases[] = {{0x0000, 0.0f}, {0x3C00, 1.0f},          {0xC000, -2.0f},
                        {0x3800, 0.5f}, {0x0001, 5.9604645e-8f}, {0x7BFF, 65504.0f}};
  for (const Case& c : cases) EXPECT_EQ(detail::HalfToFloat(c.half), c.value) << c.half;
  // The all-ones exponent gives infinity with a zero fraction and NaN otherwise.
  EXPECT_TRUE(std::isinf(detail::HalfToFloat(0x7C00)));
  EXPECT_TRUE(std::isnan(detail::HalfToFloat(0x7E00)));
}

TEST(ScratchImage, ImagesOfArrayItemsAndMipLevels) {
  ScratchImage image;
  // 8 x 4 texels, two array items, four mip levels: eight images.
  ASSERT_EQ(image.Initialize2D(DXGI_FORMAT_R8G8B8A8_UNORM, 8, 4, 2, 4), S_OK);
  EXPECT_EQ(image.GetImageCount(), 8u);
  // Levels of 8 x 4, 4 x 2, 2 x 1 and 1 x 1 hold 43 texels, which is 172 bytes at four bytes each.
  const size_t perItem = (8 * 4 + 4 * 2 + 2 * 1 + 1 * 1) * 4;
  EXPECT_EQ(image.GetPixelsSize(), 2 * perItem);
  const Image* top = image.GetImage(0, 1, 0);
  ASSERT_NE(top, nullptr);
  // Item 1 begins right after the whole chain of item 0.
  EXPECT_EQ(top->pixels, image.GetPixels() + perItem);
  const Image* smallest = image.GetImage(3, 1, 0);
  ASSERT_NE(smallest, nullptr);
  EXPECT_EQ(smallest->width, 1u);
  EXPECT_EQ(smallest->height, 1u);
  EXPECT_EQ(image.GetImage(4, 0, 0), nullptr);
  EXPECT_EQ(image.GetImage(0, 2, 0), nullptr);
  // Five levels exceed the four that an 8 x 4 chain has, and a zero width is refused too; after a
  // failure the image holds nothing.
  EXPECT_EQ(image.Initialize2D(DXGI_FORMAT_R8G8B8A8_UNORM, 8, 4, 1, 5), E_INVALIDARG);
  EXPECT_EQ(image.Initialize2D(DXGI_FORMAT_R8G8B8A8_UNORM, 0, 4, 1, 1), E_INVALIDARG);
  EXPECT_EQ(image.GetImageCount(), 0u);
}

}  // namespace
