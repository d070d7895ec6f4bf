// The PSF's normalisation and the filter made from it, on the GPU against
// sums and moments computed here.
#include <gtest/gtest.h>

#include <string>

#include "engine/glare/PsfNormalization.h"
#include "gpu/TextureOperationsFixture.h"

namespace Lumivex {
namespace {

using testing::Image;

class PsfNormalizationTest : public testing::TextureOperationsTest {};

double LuminanceSum(const Image& image) {
  double sum = 0.0;
  for (uint32_t y = 0; y < image.height; ++y) {
    for (uint32_t x = 0; x < image.width; ++x) {
      sum += 0.2126 * image.At(x, y, 0) + 0.7152 * image.At(x, y, 1) + 0.0722 * image.At(x, y, 2);
    }
  }
  return sum;
}

TEST_F(PsfNormalizationTest, LuminanceSumsToAThousand) {
  // A PSF-like image: a strong core over a faint random floor, of very
  // different sizes per channel, on a side that is no power of two; once on
  // a tall texture with its core below the square of its width.
  const struct { uint32_t width, height, coreX, coreY; } cases[] = {{16, 16, 8, 8}, {37, 37, 18, 18}, {9, 40, 4, 30}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    Image psf = testing::RandomImage(c.width, c.height, 4, 0.0f, 0.01f, c.width);
    psf.At(c.coreX, c.coreY, 0) = 2e6f;
    psf.At(c.coreX, c.coreY, 1) = 5e5f;
    psf.At(c.coreX, c.coreY, 2) = 1e3f;
    const RenderTexture source = Upload(psf);
    const RenderTexture target = Blank(c.width, c.height);
    const float divisor = NormalizePsf(operations, device.Get(), context.Get(), target, source);
    // Float sums over at most 1369 texels: a few 1e-6 relative.
    EXPECT_NEAR(divisor, LuminanceSum(psf) / 1000.0, LuminanceSum(psf) / 1000.0 * 1e-5);
    EXPECT_NEAR(LuminanceSum(Download(target)), 1000.0, 1000.0 * 1e-5);
  }
}

// All the light of this PSF lies in one texel at the origin, with unequal
// channels: normalised, each channel there is far above 1, so the clamp leaves
// exactly 1; centring puts that texel at (m / 2, m / 2); the smoothing
// spreads it into a Gaussian of deviation 2 texels whose sum stays 1.
TEST_F(PsfNormalizationTest, FilterIsTheSaturatedCoreCentredAndSmoothed) {
  constexpr uint32_t kSide = 32;
  constexpr uint32_t kCentre = kSide / 2;
  Image psf = testing::MakeImage(kSide, kSide, 4, 0.0f);
  psf.At(0, 0, 0) = 3e5f;  // normalised: about 1426, 950 and 238
  psf.At(0, 0, 1) = 2e5f;
  psf.At(0, 0, 2) = 5e4f;
  psf.At(0, 0, 3) = 1.0f;
  const RenderTexture sum = Upload(psf);
  const RenderTexture work = Blank(kSide, kSide);
  const RenderTexture temporary = Blank(kSide, kSide);
  const RenderTexture glare = Blank(kSide, kSide);
  int centredCalls = 0;
  FinishGlareFilter(operations, device.Get(), context.Get(), glare, sum, work, temporary, [&] {
    ++centredCalls;
    const Image centred = Download(work);
    for (uint32_t y = 0; y < kSide; ++y) {
      for (uint32_t x = 0; x < kSide; ++x) {
        for (uint32_t c = 0; c < 3; ++c) {
          ASSERT_EQ(centred.At(x, y, c), x == kCentre && y == kCentre ? 1.0f : 0.0f) << x << ", " << y << ", " << c;
        }
      }
    }
  });
  EXPECT_EQ(centredCalls, 1);

  // The filter image has the PSF's size, so the draw copies texel for texel.
  const Image filter = Download(glare);
  for (uint32_t c = 0; c < 3; ++c) {
    SCOPED_TRACE(c);
    double total = 0.0, mx = 0.0, my = 0.0;
    for (uint32_t y = 0; y < kSide; ++y) {
      for (uint32_t x = 0; x < kSide; ++x) {
        const double v = filter.At(x, y, c);
        total += v;
        mx += v * x;
        my += v * y;
      }
    }
    mx /= total;
    my /= total;
    double vx = 0.0, vy = 0.0;
    for (uint32_t y = 0; y < kSide; ++y) {
      for (uint32_t x = 0; x < kSide; ++x) {
        vx += filter.At(x, y, c) * (x - mx) * (x - mx) / total;
        vy += filter.At(x, y, c) * (y - my) * (y - my) / total;
      }
    }
    // A normalised kernel keeps the sum to float rounding; a symmetric one
    // keeps the centre.
    EXPECT_NEAR(total, 1.0, 1e-3);
    EXPECT_NEAR(mx, kCentre, 1e-3);
    EXPECT_NEAR(my, kCentre, 1e-3);
    // Variance 4 for a deviation of 2: cutting the kernel at three deviations
    // keeps 97 % of it, sampling it per texel adds at most 1/12.
    EXPECT_NEAR(vx, 4.0, 0.5);
    EXPECT_NEAR(vy, 4.0, 0.5);
  }
}

TEST_F(PsfNormalizationTest, BlackFilterIsAnErrorNotNaN) {
  const RenderTexture source = Upload(testing::MakeImage(16, 16, 4, 0.0f));
  const RenderTexture target = Blank(16, 16);
  try {
    NormalizePsf(operations, device.Get(), context.Get(), target, source);
    FAIL() << "a filter without luminance was divided";
  } catch (const HResultError& error) {
    EXPECT_EQ(error.Code(), E_INVALIDARG);
  }
}

}  // namespace
}  // namespace Lumivex
