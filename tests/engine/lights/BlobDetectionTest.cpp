// Blob detection and the bright pixels on the GPU, against a CPU scale-space
// reference, with the change-flag table and the progress values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/lights/BlobDetection.h"
#include "gpu/TextureOperationsFixture.h"
#include "platform/concurrency/CriticalSection.h"

namespace Lumivex {
namespace {

using testing::Image;

float Luminance(const Image& image, uint32_t x, uint32_t y) {
  return (0.7152f * image.At(x, y, 1) + 0.2126f * image.At(x, y, 0)) + 0.0722f * image.At(x, y, 2);
}

// A grey image: a uniform background with Gaussian blobs of the given peaks.
struct Blob {
  double x, y, sigma, peak = 1.0;
};
Image GaussianBlobs(uint32_t width, uint32_t height, const std::vector<Blob>& blobs, double background = 0.0) {
  Image image = testing::MakeImage(width, height, 4, 1.0f);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      double v = background;
      for (const Blob& b : blobs) {
        v += b.peak * std::exp(-((x - b.x) * (x - b.x) + (y - b.y) * (y - b.y)) / (2.0 * b.sigma * b.sigma));
      }
      for (int c = 0; c < 3; ++c) image.At(x, y, c) = static_cast<float>(v);
    }
  }
  return image;
}

// The scale-normalised |Laplacian of Gaussian| the search computes, in double
// precision: a Gaussian truncated at 3 sigma and normalised by the taps inside
// the image, along rows then columns; a 5-point Laplacian whose neighbours
// beyond the border are the edge pixels.
std::vector<double> ReferenceResponse(const std::vector<double>& luminance, int w, int h, float s) {
  auto blur = [&](const std::vector<double>& in, bool rows) {
    std::vector<double> out(in.size());
    const int count = rows ? w : h;
    const int reach = static_cast<int>(std::min(std::floor(3.0f * s), static_cast<float>(count)));
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const int position = rows ? x : y;
        double sum = 0.0, weights = 0.0;
        for (int k = std::max(-reach, -position); k <= std::min(reach, count - 1 - position); ++k) {
          const double weight = std::exp(-0.5 * k * k / (double{s} * s));
          sum += weight * in[rows ? y * w + x + k : (y + k) * w + x];
          weights += weight;
        }
        out[y * w + x] = sum / weights;
      }
    }
    return out;
  };
  const std::vector<double> blurred = blur(blur(luminance, true), false);
  auto at = [&](int x, int y) { return blurred[std::clamp(y, 0, h - 1) * w + std::clamp(x, 0, w - 1)]; };
  std::vector<double> response(blurred.size());
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const double laplace = at(x - 1, y) + at(x + 1, y) + at(x, y - 1) + at(x, y + 1) - 4.0 * at(x, y);
      response[y * w + x] = std::fabs(double{s} * s * laplace);
    }
  }
  return response;
}

// The blob masks a search may give: `sure` holds the discs of the extrema that
// win their comparisons by a clear margin, `possible` also those of the near
// ties. The GPU works in single precision with its own exp and summation
// order, about 1e-6 relative; a margin of 1e-4 of the value covers that many
// times over and still decides every comparison that is not a near tie.
struct ReferenceMask {
  std::vector<uint8_t> sure;
  std::vector<uint8_t> possible;
  double strongest = 0.0;  // the largest response of a possible extremum, whatever the threshold
};
ReferenceMask ReferenceBlobMask(const Image& image, float threshold) {
  const int w = static_cast<int>(image.width), h = static_cast<int>(image.height);
  std::vector<double> luminance(size_t(w) * h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) luminance[y * w + x] = Luminance(image, x, y);
  }
  const std::vector<BlobLevelStep> schedule = BlobSchedule(BlobLevelCount(image.width, image.height));
  std::vector<std::vector<double>> responses(schedule.size() + 1);
  for (const BlobLevelStep& step : schedule) {
    for (const BlobResponseJob& job : step.responses)
      responses[job.level] = ReferenceResponse(luminance, w, h, job.scale);
  }
  ReferenceMask mask{std::vector<uint8_t>(size_t(w) * h, 0), std::vector<uint8_t>(size_t(w) * h, 0)};
  auto stamp = [&](std::vector<uint8_t>& target, int cx, int cy, float radius) {
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        if (float((x - cx) * (x - cx) + (y - cy) * (y - cy)) <= radius * radius) target[y * w + x] = 255;
      }
    }
  };
  for (const BlobLevelStep& step : schedule) {
    const std::vector<double>* levels[3];
    for (int i = 0; i < 3; ++i) levels[i] = &responses[step.inputLevels[i]];
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const double v = (*levels[0])[y * w + x];
        double highest = 0.0;
        for (int dy = -1; dy <= 1; ++dy) {
          for (int dx = -1; dx <= 1; ++dx) {
            const int qx = x + dx, qy = y + dy;
            if (qx < 0 || qy < 0 || qx >= w || qy >= h) continue;
            for (int l = 0; l < 3; ++l) {
              if (l == 0 && dx == 0 && dy == 0) continue;
              highest = std::max(highest, (*levels[l])[qy * w + qx]);
            }
          }
        }
        const double margin = 1e-4 * std::max(v, 1e-3);
        if (v >= highest + margin && v > threshold + margin) stamp(mask.sure, x, y, step.radius);
        if (v >= highest - margin && v > threshold - margin && v > 0.0) stamp(mask.possible, x, y, step.radius);
        if (v >= highest - margin) mask.strongest = std::max(mask.strongest, v);
      }
    }
  }
  return mask;
}

// Every sure disc pixel is set, every pixel outside the possible discs is clear.
void ExpectReferenceMask(const std::vector<uint8_t>& result, const ReferenceMask& reference, size_t width) {
  size_t ties = 0;
  for (size_t i = 0; i < result.size(); ++i) {
    ASSERT_TRUE(result[i] == 0 || result[i] == 255) << i;
    if (reference.sure[i]) {
      EXPECT_EQ(result[i], 255) << "pixel " << i % width << ", " << i / width;
    }
    if (!reference.possible[i]) {
      EXPECT_EQ(result[i], 0) << "pixel " << i % width << ", " << i / width;
    }
    ties += reference.sure[i] != reference.possible[i];
  }
  EXPECT_LT(ties, 10u) << "the reference decides too little";
}

class BlobDetectionTest : public testing::TextureOperationsTest {
 protected:
  void SetUp() override {
    TextureOperationsTest::SetUp();
    if (HasFatalFailure()) return;
    LoadBlobShaders(device.Get(), shaders);
  }

  // The mask as the panel makes it, with its depth buffer.
  RenderTexture MaskTexture(uint32_t width, uint32_t height, const std::vector<uint8_t>& bytes) {
    RenderTexture texture;
    const D3D11_SUBRESOURCE_DATA data{bytes.data(), width, 0};
    EXPECT_EQ(texture.Create(device.Get(), width, height, DXGI_FORMAT_R8_UNORM, DXGI_FORMAT_D24_UNORM_S8_UINT, &data),
              S_OK);
    return texture;
  }
  std::vector<uint8_t> MaskBytes(const RenderTexture& mask) {
    return gputest::ReadTextureBytes(device.Get(), context.Get(), mask.GetTexture());
  }

  static BlobSettings Settings(const Image& input, float blobThreshold, float lightThreshold) {
    float lo = INFINITY, hi = -INFINITY;
    for (uint32_t y = 0; y < input.height; ++y) {
      for (uint32_t x = 0; x < input.width; ++x) {
        lo = std::min(lo, Luminance(input, x, y));
        hi = std::max(hi, Luminance(input, x, y));
      }
    }
    return {true, true, true, blobThreshold, lightThreshold, input.width, input.height, lo, hi};
  }

  struct Observed {
    std::vector<UpdateProgress> reports;
    std::vector<const IRenderTexture*> shown;
  };
  Observed Detect(const BlobSettings& settings, RenderTexture& mask, RenderTexture& bright, const RenderTexture& input,
                  const RenderTexture& toneMapped, UpdateProgress progress = {}) {
    Observed observed;
    DetectBlobs(
        device.Get(), context.Get(), operations, shaders, lock,
        [&](const UpdateProgress& p) {
          EXPECT_FALSE(lock.try_lock()) << "reported without the panel lock";
          observed.reports.push_back(p);
        },
        progress, settings, mask, bright, input, toneMapped,
        [&](const IRenderTexture& t) { observed.shown.push_back(&t); });
    EXPECT_EQ(progress.BlobdetectionProgress, 100.0);
    return observed;
  }

  BlobShaders shaders;
  concurrency::critical_section lock;
};

TEST_F(BlobDetectionTest, GaussianBlobsBecomeDiscsOfRadiusSigmaTimesSqrt2) {
  const std::vector<Blob> blobs = {{16, 16, 2.0}, {44, 40, 4.0}};
  const Image input = GaussianBlobs(64, 64, blobs);
  RenderTexture mask = MaskTexture(64, 64, std::vector<uint8_t>(64 * 64, 77));
  RenderTexture bright = PanelTexture(testing::MakeImage(64, 64, 4));
  const BlobSettings settings = Settings(input, 0.25f, 0.0f);
  Detect(settings, mask, bright, PanelTexture(input), PanelTexture(input));
  const std::vector<uint8_t> result = MaskBytes(mask);

  ExpectReferenceMask(result, ReferenceBlobMask(input, (settings.maxLuminance - settings.minLuminance) * 0.25f), 64);

  // What the search is for: one disc on each blob, of radius sigma sqrt(2).
  for (const Blob& b : blobs) {
    SCOPED_TRACE(b.sigma);
    double count = 0, sumX = 0, sumY = 0;
    for (uint32_t y = 0; y < 64; ++y) {
      for (uint32_t x = 0; x < 64; ++x) {
        if (result[y * 64 + x] == 0 || std::hypot(x - b.x, y - b.y) > 4 * b.sigma) continue;
        ++count, sumX += x, sumY += y;
      }
    }
    ASSERT_GT(count, 0);
    EXPECT_NEAR(sumX / count, b.x, 0.5);
    EXPECT_NEAR(sumY / count, b.y, 0.5);
    // The scale levels lie a factor 2^(1/4) apart: the best level is within
    // that factor of the blob's sigma.
    const double radius = std::sqrt(count / M_PI);
    EXPECT_GT(radius, b.sigma * std::sqrt(2.0) / BlobScaleStep());
    EXPECT_LT(radius, b.sigma * std::sqrt(2.0) * BlobScaleStep());
  }
  size_t elsewhere = 0;
  for (uint32_t y = 0; y < 64; ++y) {
    for (uint32_t x = 0; x < 64; ++x) {
      bool near = false;
      for (const Blob& b : blobs) near = near || std::hypot(x - b.x, y - b.y) <= 4 * b.sigma;
      elsewhere += !near && result[y * 64 + x] != 0;
    }
  }
  EXPECT_EQ(elsewhere, 0u);
}

// The blob threshold is a fraction of the luminance range, not of the maximum.
// On a background of 1, blobs of peak 1, 0.7 and 0.3 answer with about half
// their peak at their best scale: 0.25 of the range of 1 keeps the first two
// and drops the third, 0.25 of the maximum of 2 would drop all but the first.
TEST_F(BlobDetectionTest, BlobThresholdIsAFractionOfTheRangeAboveTheMinimum) {
  const std::vector<Blob> blobs = {{20, 20, 2.0, 1.0}, {42, 40, 2.0, 0.7}, {44, 16, 2.0, 0.3}};
  const Image input = GaussianBlobs(64, 64, blobs, 1.0);
  RenderTexture mask = MaskTexture(64, 64, std::vector<uint8_t>(64 * 64, 77));
  RenderTexture bright = PanelTexture(testing::MakeImage(64, 64, 4));
  const BlobSettings settings = Settings(input, 0.25f, 0.0f);
  ASSERT_NEAR(settings.minLuminance, 1.0f, 1e-6f);
  Detect(settings, mask, bright, PanelTexture(input), PanelTexture(input));
  const std::vector<uint8_t> result = MaskBytes(mask);
  for (const Blob& b : blobs) {
    EXPECT_EQ(result[size_t(b.y) * 64 + size_t(b.x)], b.peak > 0.5 ? 255 : 0) << "peak " << b.peak;
  }
}

// The image's border is no edge: a flat image has no blob, and on a flat
// background that is bright against the range above it (a sky) the one disc
// well inside is the only blob, found as the reference finds it. Flat values
// of 1 blur to exactly 1, so the flat image's response is exactly 0.
TEST_F(BlobDetectionTest, TheBorderOfAFlatImageIsNoBlob) {
  const uint32_t w = 64, h = 48;
  const int cx = 30, cy = 22, r = 4;
  for (const bool disc : {false, true}) {
    SCOPED_TRACE(disc ? "a disc inside" : "flat");
    Image input = testing::MakeImage(w, h, 4, 1.0f);
    for (uint32_t y = 0; y < h; ++y) {
      for (uint32_t x = 0; x < w; ++x) {
        const bool inside = disc && (int(x) - cx) * (int(x) - cx) + (int(y) - cy) * (int(y) - cy) <= r * r;
        for (int c = 0; c < 3; ++c) input.At(x, y, c) = inside ? 2.0f : 1.0f;
      }
    }
    RenderTexture mask = MaskTexture(w, h, std::vector<uint8_t>(w * h, 77));
    RenderTexture bright = PanelTexture(testing::MakeImage(w, h, 4));
    const BlobSettings settings = Settings(input, 0.12f, 0.0f);
    Detect(settings, mask, bright, PanelTexture(input), PanelTexture(input));
    const std::vector<uint8_t> result = MaskBytes(mask);
    size_t away = 0;
    for (uint32_t y = 0; y < h; ++y) {
      for (uint32_t x = 0; x < w; ++x)
        away += result[y * w + x] != 0 && std::hypot(double(x) - cx, double(y) - cy) > 4 * r;
    }
    EXPECT_EQ(away, 0u) << "blobs away from the disc";
    if (disc) {
      EXPECT_EQ(result[cy * w + cx], 255);
      ExpectReferenceMask(result, ReferenceBlobMask(input, (settings.maxLuminance - settings.minLuminance) * 0.12f), w);
    } else {
      EXPECT_EQ(std::count(result.begin(), result.end(), uint8_t{0}), ptrdiff_t(w * h));
    }
  }
}

// The threshold meets the response itself: a single blob is stamped with the
// threshold 1 % below its strongest response and not at all 1 % above it. A
// response made otherwise (a blur cut off nearer than 3 standard deviations,
// another normalisation) moves by far more than 1 %; float rounding by far less.
TEST_F(BlobDetectionTest, TheThresholdMeetsTheStrongestResponse) {
  const uint32_t w = 36, h = 28;
  const Image input = GaussianBlobs(w, h, {{17, 13, 1.5}});
  const BlobSettings base = Settings(input, 0.5f, 0.0f);
  const double strongest = ReferenceBlobMask(input, 0.0f).strongest;
  ASSERT_GT(strongest, 0.1);
  for (const double factor : {0.99, 1.01}) {
    SCOPED_TRACE(factor);
    BlobSettings settings = base;
    settings.blobThreshold = static_cast<float>(strongest * factor / (base.maxLuminance - base.minLuminance));
    RenderTexture mask = MaskTexture(w, h, std::vector<uint8_t>(w * h, 77));
    RenderTexture bright = PanelTexture(testing::MakeImage(w, h, 4));
    Detect(settings, mask, bright, PanelTexture(input), PanelTexture(input));
    const std::vector<uint8_t> result = MaskBytes(mask);
    for (uint8_t value : result) ASSERT_TRUE(value == 0 || value == 255);
    if (factor < 1.0) {
      EXPECT_EQ(result[13 * w + 17], 255);
    } else {
      EXPECT_EQ(std::count(result.begin(), result.end(), uint8_t{255}), 0);
    }
  }
}

// FindExtrema alone: a pixel is kept, with its level-n value, when no value of
// its 3 x 3 neighbourhood in the levels n - 1, n and n + 1 is larger. Each case
// puts one larger value somewhere in that neighbourhood of the peak at (4, 3).
TEST_F(BlobDetectionTest, ExtremaAreMaximaAgainstAllThreeLevels) {
  const uint32_t w = 9, h = 7;
  struct Case {
    const char* name;
    int level, dx, dy;  // where the larger value lies; level -1 for none
  };
  const Case cases[] = {{"alone", -1, 0, 0},
                        {"finer level, same pixel", 1, 0, 0},
                        {"coarser level, same pixel", 2, 0, 0},
                        {"coarser level, right below", 2, 1, 1},
                        {"finer level, left above", 1, -1, -1},
                        {"same level, right", 0, 1, 0},
                        {"same level, left below", 0, -1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Image levels[3] = {testing::MakeImage(w, h, 1, 0.1f), testing::MakeImage(w, h, 1, 0.1f),
                       testing::MakeImage(w, h, 1, 0.1f)};
    levels[0].At(4, 3, 0) = 0.5f;
    if (c.level >= 0) levels[c.level].At(4 + c.dx, 3 + c.dy, 0) = 0.6f;
    const RenderTexture current = Upload(levels[0]), previous = Upload(levels[1]), next = Upload(levels[2]);
    RenderTexture extrema = Blank(w, h, 1);
    (void)operations.Dispatch(
        context.Get(), shaders.findExtremaComputeShader.Get(), {extrema.GetRenderTargetView()},
        {extrema.GetUnorderedAccessView()}, {},
        {current.GetShaderResourceView(), previous.GetShaderResourceView(), next.GetShaderResourceView()}, w, h);
    const Image marked = Download(extrema);
    EXPECT_EQ(marked.At(4, 3, 0), c.level < 0 ? 0.5f : 0.0f);
    // Beside the peak the 0.1 of level n is no maximum.
    EXPECT_EQ(marked.At(3, 3, 0), 0.0f);
  }
}

// MakeMask alone: a disc of every pixel whose centre lies within the radius of
// a mark above the threshold (the rim at exactly the radius included) is set,
// every other pixel keeps what it held.
TEST_F(BlobDetectionTest, MarksAboveTheThresholdStampDiscsIncludingTheirRim) {
  const uint32_t w = 16, h = 12;
  Image marks = testing::MakeImage(w, h, 1);
  marks.At(5, 5, 0) = 0.8f;   // above the threshold
  marks.At(12, 6, 0) = 0.3f;  // below it
  const RenderTexture extrema = Upload(marks);
  const std::vector<uint8_t> before(w * h, 77);
  RenderTexture mask = MaskTexture(w, h, before);
  BlobParameterBlock block;
  block.radius = 2.0f;
  block.threshold = 0.5f;
  context->UpdateSubresource(shaders.blobParameterBuffer.Get(), 0, nullptr, &block, 0, 0);
  (void)operations.Dispatch(context.Get(), shaders.makeMaskComputeShader.Get(), {}, {mask.GetUnorderedAccessView()},
                            {shaders.blobParameterBuffer.Get()}, {extrema.GetShaderResourceView()}, w, h);
  const std::vector<uint8_t> result = MaskBytes(mask);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const int dx = int(x) - 5, dy = int(y) - 5;
      EXPECT_EQ(result[y * w + x], dx * dx + dy * dy <= 4 ? 255 : 77) << x << ", " << y;
    }
  }
}

// The light threshold lies at its fraction of the range above the minimum
// luminance: a minimum of 2 moves it from 4 to 5.2 on a range up to 10. The
// test is strict: at a threshold of 0, black pixels are not bright.
TEST_F(BlobDetectionTest, BrightPixelsAreMaskedPixelsAboveTheLightThreshold) {
  const uint32_t w = 24, h = 20;
  struct Range {
    float minLuminance, maxLuminance, lightThreshold;
  };
  for (const Range range : {Range{0.0f, 10.0f, 0.4f}, Range{2.0f, 10.0f, 0.4f}, Range{0.0f, 10.0f, 0.0f}}) {
    SCOPED_TRACE("minimum " + std::to_string(range.minLuminance));
    Image input = testing::RandomImage(w, h, 4, range.minLuminance, range.maxLuminance, 4);
    Image toneMapped = testing::RandomImage(w, h, 4, -0.5f, 1.0f, 5);
    toneMapped.At(3, 0, 1) = NAN;
    toneMapped.At(5, 0, 2) = 0.0f;
    input.At(7, 0, 0) = NAN;  // a NaN luminance is not bright
    if (range.minLuminance == 0.0f) {
      for (uint32_t x = 0; x < 5; ++x) input.At(x, 1, 0) = input.At(x, 1, 1) = input.At(x, 1, 2) = 0.0f;
    }
    std::vector<uint8_t> maskBytes(w * h);
    for (size_t i = 0; i < maskBytes.size(); ++i) maskBytes[i] = (i % 7 < 5) ? 255 : 0;
    for (uint32_t x = 0; x < 10; ++x) maskBytes[x] = 255;
    RenderTexture mask = MaskTexture(w, h, maskBytes);
    RenderTexture bright = PanelTexture(testing::RandomImage(w, h, 4, 3.0f, 4.0f, 6));
    BlobSettings settings = Settings(input, 0.5f, range.lightThreshold);
    settings.blobThresholdChanged = false;  // only the bright-pixel pass, with the mask above
    settings.minLuminance = range.minLuminance;
    settings.maxLuminance = range.maxLuminance;
    const float threshold = range.minLuminance + (range.maxLuminance - range.minLuminance) * range.lightThreshold;
    const Observed observed = Detect(settings, mask, bright, PanelTexture(input), PanelTexture(toneMapped));
    ASSERT_EQ(observed.shown.size(), 1u);
    EXPECT_EQ(observed.shown[0], &bright);
    EXPECT_EQ(MaskBytes(mask), maskBytes);

    const Image result = Download(bright);
    size_t brightCount = 0;
    for (uint32_t y = 0; y < h; ++y) {
      for (uint32_t x = 0; x < w; ++x) {
        SCOPED_TRACE(std::to_string(x) + ", " + std::to_string(y));
        const bool expected = maskBytes[y * w + x] == 255 && Luminance(input, x, y) > threshold;
        brightCount += expected;
        for (int c = 0; c < 3; ++c) {
          const float t = toneMapped.At(x, y, c);
          // The floor keeps every bright channel above 0, also for NaN and black.
          const float want = expected ? (t > 0.01f ? t : 0.01f) : 0.0f;
          ASSERT_EQ(result.At(x, y, c), want) << c;
        }
        ASSERT_EQ(result.At(x, y, 3), expected ? 1.0f : 0.0f);
      }
    }
    EXPECT_GT(brightCount, 50u);
    EXPECT_LT(brightCount, range.lightThreshold > 0.0f ? w * h / 2 : w * h - 2);
  }
}

TEST_F(BlobDetectionTest, ChangeFlagsDecideWhichPassesRun) {
  const Image input = GaussianBlobs(32, 32, {{12, 12, 2.0}});
  // A kept mask shows as this pattern: left half inside, right half outside.
  std::vector<uint8_t> kept(32 * 32);
  for (size_t i = 0; i < kept.size(); ++i) kept[i] = i % 32 < 16 ? 255 : 0;
  const Image stale = testing::RandomImage(32, 32, 4, 3.0f, 4.0f, 9);
  struct Case {
    const char* name;
    bool blobChanged, blobThresholdChanged, mantiuk06Changed;
    float blobThreshold;
    enum { Kept, Searched, AllBlob } mask;
    bool brightPass;
  };
  const std::vector<Case> cases = {
      {"blob threshold changed", true, true, false, 0.25f, Case::Searched, true},
      {"blob threshold changed to 0", true, true, false, 0.0f, Case::AllBlob, true},
      {"light threshold changed", true, false, false, 0.25f, Case::Kept, true},
      {"contrast factor changed", false, false, true, 0.25f, Case::Kept, true},
      {"nothing changed", false, false, false, 0.25f, Case::Kept, false},
  };
  const uint32_t levels = BlobLevelCount(32, 32);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RenderTexture mask = MaskTexture(32, 32, kept);
    RenderTexture bright = PanelTexture(stale);
    BlobSettings settings = Settings(input, c.blobThreshold, 0.1f);
    settings.blobChanged = c.blobChanged;
    settings.blobThresholdChanged = c.blobThresholdChanged;
    settings.mantiuk06Changed = c.mantiuk06Changed;
    UpdateProgress start;
    start.Status = L"StatusBlobdetectionString";
    start.TonemappingProgress = 100.0;
    const Observed observed = Detect(settings, mask, bright, PanelTexture(input), PanelTexture(input), start);

    const std::vector<uint8_t> maskAfter = MaskBytes(mask);
    const bool searched = c.mask == Case::Searched;
    if (c.mask == Case::Kept) {
      EXPECT_EQ(maskAfter, kept);
    }
    if (c.mask == Case::AllBlob) {
      EXPECT_EQ(maskAfter, std::vector<uint8_t>(32 * 32, 255));
    }
    if (searched) {
      EXPECT_NE(maskAfter, kept);
      EXPECT_EQ(maskAfter[12 * 32 + 12], 255);
      EXPECT_EQ(maskAfter[30 * 32 + 2], 0);
    }
    const Image brightAfter = Download(bright);
    if (!c.brightPass) {
      EXPECT_EQ(brightAfter.values, stale.values);
    }
    if (c.brightPass) {
      // The pass ran over the mask it found: nothing bright outside it.
      for (uint32_t i = 0; i < 32 * 32; ++i) {
        const bool inside = maskAfter[i] == 255 && Luminance(input, i % 32, i / 32) > settings.maxLuminance * 0.1f;
        ASSERT_EQ(brightAfter.values[i * 4 + 3], inside ? 1.0f : 0.0f) << i;
      }
    }

    // Reports: the record unchanged, one per level of a search, then 100.
    const size_t searchReports = searched ? levels : 0;
    ASSERT_EQ(observed.reports.size(), 2 + searchReports);
    EXPECT_EQ(observed.reports.front(), start);
    for (size_t n = 0; n < searchReports; ++n) {
      EXPECT_EQ(observed.reports[n + 1].BlobdetectionProgress, (n + 1) * 100.0 / (levels + 1));
      EXPECT_LT(observed.reports[n + 1].BlobdetectionProgress, 100.0);
    }
    EXPECT_EQ(observed.reports.back().BlobdetectionProgress, 100.0);
    EXPECT_EQ(observed.reports.back().Status, L"StatusBlobdetectionString");
    EXPECT_EQ(observed.reports.back().TonemappingProgress, 100.0);
    ASSERT_EQ(observed.shown.size(), searchReports + (c.brightPass ? 1 : 0));
    for (size_t n = 0; n < searchReports; ++n) EXPECT_EQ(observed.shown[n], &mask);
  }
}

TEST_F(BlobDetectionTest, LoadingFailsWithoutADevice) {
  BlobShaders none;
  EXPECT_THROW(LoadBlobShaders(nullptr, none), HResultError);
  // Loading again replaces every member.
  BlobShaders again = shaders;
  LoadBlobShaders(device.Get(), again);
  EXPECT_NE(again.blobParameterBuffer.Get(), shaders.blobParameterBuffer.Get());
  EXPECT_NE(again.maskComputeShader.Get(), nullptr);
}

}  // namespace
}  // namespace Lumivex
