// The PSF's normalisation on the GPU against sums computed here.
#include <gtest/gtest.h>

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
  // different sizes per channel, on a side that is no power of two.
  for (uint32_t side : {16u, 37u}) {
    Image psf = testing::RandomImage(side, side, 4, 0.0f, 0.01f, side);
    psf.At(side / 2, side / 2, 0) = 2e6f;
    psf.At(side / 2, side / 2, 1) = 5e5f;
    psf.At(side / 2, side / 2, 2) = 1e3f;
    const RenderTexture source = Upload(psf);
    const RenderTexture target = Blank(side, side);
    const float divisor = NormalizePsf(operations, device.Get(), context.Get(), target, source);
    // Float sums over at most 1369 texels: a few 1e-6 relative.
    EXPECT_NEAR(divisor, LuminanceSum(psf) / 1000.0, LuminanceSum(psf) / 1000.0 * 1e-5) << side;
    EXPECT_NEAR(LuminanceSum(Download(target)), 1000.0, 1000.0 * 1e-5) << side;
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
