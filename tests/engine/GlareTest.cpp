// The glare stage inside the panel: the convolution chain against a direct
// convolution, the filter's shape, the change-flag table, the progress values,
// the per-light-source loop, and the failures the stage must report.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "ImageFileHelpers.h"
#include "PanelTestSupport.h"
#include "colormaps/BuiltInColorMaps.h"
#include "engine/glare/GlareGeometry.h"
#include "platform/d3d11/Testing.h"

namespace enginetest {
namespace {

using Lumivex::GlareSizes;
using Lumivex::IRenderTexture;
using Lumivex::ProgressReporter;
using Lumivex::RenderTexture;
using Lumivex::UpdateProgress;

std::vector<float> Read(TestPanel& panel, const IRenderTexture& texture) {
  return panel.textureOperations.ReadBackTexture(panel.device.Get(), panel.context.Get(), texture);
}

RenderTexture Upload(TestPanel& panel, uint32_t width, uint32_t height, const std::vector<float>& texels) {
  RenderTexture texture;
  const D3D11_SUBRESOURCE_DATA data{texels.data(), width * 16, 0};
  EXPECT_EQ(
      texture.Create(panel.device.Get(), width, height, DXGI_FORMAT_R32G32B32A32_FLOAT, DXGI_FORMAT_UNKNOWN, &data),
      S_OK);
  return texture;
}

// Overwrites an existing texture with texels.
void Fill(TestPanel& panel, const RenderTexture& target, const std::vector<float>& texels) {
  const RenderTexture source = Upload(panel, target.GetWidth(), target.GetHeight(), texels);
  ASSERT_EQ(panel.textureOperations.Copy(panel.context.Get(), target, source), S_OK);
}

// Collects every report of a stage call.
struct Reports {
  std::vector<UpdateProgress> list;
  ProgressReporter reporter{[this](const UpdateProgress& p) { list.push_back(p); }};
  std::vector<double> Glaring() const {
    std::vector<double> values;
    for (const UpdateProgress& p : list) values.push_back(p.GlaringProgress);
    return values;
  }
};

// Mean luminance of the texels whose centres lie between r0 and r1 from
// (cx, cy), in texel units.
double RingMean(const std::vector<float>& texels, uint32_t w, uint32_t h, double cx, double cy, double r0, double r1) {
  double sum = 0.0;
  int n = 0;
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const double r = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
      if (r < r0 || r >= r1) continue;
      const float* t = &texels[(size_t{y} * w + x) * 4];
      sum += (0.2126 * t[0] + 0.7152 * t[1]) + 0.0722 * t[2];
      ++n;
    }
  }
  return sum / n;
}

size_t FilterBuilds(const TestPanel& panel) {
  const std::vector<std::wstring> lines = LogMessages(panel);
  return static_cast<size_t>(std::count(lines.begin(), lines.end(), L"Creating glare filter!"));
}

class GlareTest : public PanelTest {
 protected:
  // A ready panel with a small generated image open and the default glare
  // parameters in place, its tone-mapped image a copy of the input.
  std::unique_ptr<TestPanel> PanelWithImage(uint32_t width, uint32_t height) {
    auto panel = MakeReadyPanel();
    const std::filesystem::path file = root / "glare.hdr";
    WriteFloatImage(file, width, height, Gradient(width, height, 0.8f));
    EXPECT_TRUE(Open(*panel, file));
    concurrency::critical_section::scoped_lock lock(panel->criticalSection);
    panel->glareParameters.wavelengthFrom = 380.0f;
    panel->glareParameters.wavelengthTo = 770.0f;
    panel->outputParameters.glareIntensity = 1.0f;
    panel->textureOperations.Copy(panel->context.Get(), panel->toneMappedTexture, panel->inputTexture);
    return panel;
  }

  // Convolves an image of the given bright pixels with a random filter
  // through the panel's chain in buffers of the given sizes, compares it with
  // a direct convolution and returns it.
  std::vector<float> ConvolveAndCompare(uint32_t width, uint32_t height, const GlareSizes& sizes,
                                        const std::vector<std::pair<uint32_t, uint32_t>>& spots);
  void Simulate(TestPanel& panel, Reports& reports, UpdateProgress& progress) {
    panel.SimulateGlare(reports.reporter, progress, panel.outputTexture, panel.glareTexture, panel.apertureTexture,
                        panel.convolvedGlareTexture, panel.brightPixelsTexture, panel.toneMappedTexture);
  }
};

std::vector<float> GlareTest::ConvolveAndCompare(uint32_t width, uint32_t height, const GlareSizes& sizes,
                                                 const std::vector<std::pair<uint32_t, uint32_t>>& spots) {
  SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height) + " in " +
               std::to_string(sizes.convolutionWidth) + " x " + std::to_string(sizes.convolutionHeight));
  auto panel = MakeReadyPanel();
  {
    std::lock_guard guard(panel->detailsLock);
    panel->imageDetails.width = width;
    panel->imageDetails.height = height;
  }
  const uint32_t c = sizes.filterSide;
  // A filter with a core below 1, so that the bright pixels' own light is not
  // all given back and the difference goes negative there; an uneven floor
  // per channel shows a swapped or mirrored axis.
  std::mt19937 random(7);
  std::uniform_real_distribution<float> floor(0.0f, 0.02f);
  std::vector<float> filter(size_t{c} * c * 4);
  for (uint32_t y = 0; y < c; ++y) {
    for (uint32_t x = 0; x < c; ++x) {
      for (int ch = 0; ch < 4; ++ch) filter[(y * c + x) * 4 + ch] = floor(random) * (1.0f + ch) * (1.0f + x / 8.0f);
    }
  }
  for (int ch = 0; ch < 3; ++ch) filter[((c / 2) * c + c / 2) * 4 + ch] = 0.5f;
  std::vector<float> bright(size_t{width} * height * 4, 0.0f);
  for (size_t i = 0; i < spots.size(); ++i) {
    for (int ch = 0; ch < 3; ++ch) bright[(spots[i].second * width + spots[i].first) * 4 + ch] = 1.0f + 0.5f * i + ch;
  }
  const RenderTexture glare = Upload(*panel, c, c, filter);
  const RenderTexture brightTexture = Upload(*panel, width, height, bright);
  RenderTexture convolved;
  EXPECT_EQ(convolved.Create(panel->device.Get(), width, height, DXGI_FORMAT_R32G32B32A32_FLOAT), S_OK);
  Reports reports;
  UpdateProgress progress;
  {
    concurrency::critical_section::scoped_lock lock(panel->criticalSection);
    panel->ConvolveGlare(reports.reporter, progress, sizes, glare, convolved, brightTexture);
  }
  EXPECT_EQ(panel->fft.width, -1) << "the FFT's buffers outlived the convolution";
  const std::vector<float> out = Read(*panel, convolved);

  size_t zeroed = 0;
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      for (int ch = 0; ch < 3; ++ch) {
        double sum = 0.0;
        for (uint32_t qy = 0; qy < height; ++qy) {
          for (uint32_t qx = 0; qx < width; ++qx) {
            const int fx = static_cast<int>(x + c / 2) - static_cast<int>(qx);
            const int fy = static_cast<int>(y + c / 2) - static_cast<int>(qy);
            if (fx < 0 || fy < 0 || fx >= static_cast<int>(c) || fy >= static_cast<int>(c)) continue;
            sum += bright[(qy * width + qx) * 4 + ch] * filter[(fy * c + fx) * 4 + ch];
          }
        }
        const double difference = sum - bright[(y * width + x) * 4 + ch];
        const float value = out[(y * width + x) * 4 + ch];
        if (!std::isfinite(value)) {
          ADD_FAILURE() << x << ", " << y << " channel " << ch << ": " << value;
          return out;
        }
        if (difference < 0.0) {
          // Negative differences end as 0, never as the NaN of a negative
          // power. The draw's sample point may sit a rounding error off the
          // texel centre, picking up ~1e-5 of a neighbour.
          EXPECT_LE(std::pow(value, 1.9), 1e-4) << x << ", " << y << " channel " << ch;
          ++zeroed;
          continue;
        }
        // Compared before the 1/1.9 power, whose slope is unbounded at 0.
        // Single-precision FFTs of 64 x 64 on values up to ~8: about 1e-5 of
        // round-off; a filter one texel off changes values by ~1e-2.
        EXPECT_NEAR(std::pow(value, 1.9), difference, 1e-4) << x << ", " << y << " channel " << ch;
      }
    }
  }
  EXPECT_EQ(zeroed, spots.size() * 3) << "the bright pixels themselves";
  EXPECT_EQ(reports.Glaring(), (std::vector<double>{37.5, 50.0, 62.5, 75.0}));
  return out;
}

TEST_F(GlareTest, ConvolutionChainMatchesDirectConvolutionInBuffersOfEitherSize) {
  // Bright pixels at the corners, side by side and near the edges. The
  // buffers hold the image and half the filter, the window the shift keeps
  // (20 + 12 = 32 and 8 + 8 = 16 exactly, and one more column or row than a
  // power of two at 21 and 12 x 21), or the image and the whole filter as
  // before; both give the direct convolution.
  struct Case {
    uint32_t width, height;
    std::vector<std::pair<uint32_t, uint32_t>> spots;
  };
  const Case cases[] = {
      {20, 12, {{0, 0}, {19, 11}, {7, 5}, {8, 5}, {13, 2}, {3, 10}}},
      {8, 40, {{0, 0}, {7, 39}, {3, 20}, {4, 20}, {6, 2}, {1, 30}}},
      {21, 12, {{0, 0}, {20, 11}, {20, 0}, {10, 6}}},
      {12, 21, {{0, 0}, {11, 20}, {0, 20}, {6, 10}}},
  };
  for (const Case& k : cases) {
    const GlareSizes kept = Lumivex::ComputeGlareSizes(k.width, k.height);
    GlareSizes whole = kept;
    whole.convolutionWidth = Lumivex::NextPowerOfTwo(uint64_t{k.width} + kept.filterSide);
    whole.convolutionHeight = Lumivex::NextPowerOfTwo(uint64_t{k.height} + kept.filterSide);
    const std::vector<float> small = ConvolveAndCompare(k.width, k.height, kept, k.spots);
    const std::vector<float> large = ConvolveAndCompare(k.width, k.height, whole, k.spots);
    ASSERT_EQ(small.size(), large.size());
    // Each lies within 1e-4 of the direct convolution before the 1/1.9 power.
    for (size_t i = 0; i < small.size(); ++i) {
      ASSERT_NEAR(std::pow(small[i], 1.9), std::pow(large[i], 1.9), 2e-4) << "value " << i;
    }
  }
  // The first case's buffers are smaller than before: 32 x 32 against 64 x 64.
  EXPECT_EQ(Lumivex::ComputeGlareSizes(20, 12).convolutionWidth, 32u);
}

// While the filter sums its wavelengths it holds the FFT of the field and
// the three point-spread images, all of side m: the pupil and the field are
// given back once the spectrum is taken, and the FFT once the wavelengths
// are summed. Measured as the layer's live device memory at the stage's
// progress reports, against before the call.
TEST_F(GlareTest, TheFilterGivesBackItsWorkImagesAsSoonAsItIsDoneWithThem) {
  auto panel = PanelWithImage(512, 256);
  const uint64_t side = panel->apertureTexture.GetWidth();
  ASSERT_EQ(side, 512u);
  const uint64_t image = side * side * 16;  // one m x m colour image; the pupil (2m)^2 x 4 is one more
  {
    concurrency::critical_section::scoped_lock lock(panel->criticalSection);
    panel->fft.Release();  // sized by the initialisation
  }
  // Released textures live on while a recorded batch uses them: a read-back
  // waits for every batch first.
  const RenderTexture probe = Upload(*panel, 1, 1, std::vector<float>(4, 0.0f));
  auto live = [&] {
    Read(*panel, probe);
    return d3d11test::GetMemoryCounters(panel->device.Get()).liveBytes;
  };
  const uint64_t before = live();
  uint64_t filterPeak = 0, atCentring = 0;
  const ProgressReporter reporter{[&](const UpdateProgress& p) {
    if (p.GlaringProgress >= 12.5 && p.GlaringProgress < 25.0) filterPeak = std::max(filterPeak, live());
    if (p.GlaringProgress == 25.0) atCentring = live();  // the last: the filter centred, the FFT given back
  }};
  UpdateProgress progress;
  panel->SimulateGlare(reporter, progress, panel->outputTexture, panel->glareTexture, panel->apertureTexture,
                       panel->convolvedGlareTexture, panel->brightPixelsTexture, panel->toneMappedTexture);
  ASSERT_GE(filterPeak, before);
  ASSERT_GE(atCentring, before);
  // Beside them about 1 MiB stays live at any size (the eyelash texture,
  // still bound to the drawing pipeline, and the layer's own): a quarter image
  // and the eyelash image's bytes of slack. The pupil and the field held would
  // add three images, the FFT four.
  const uint64_t slack = panel->eyelashImage.GetImage(0, 0, 0)->slicePitch + image / 4;
  EXPECT_LE(filterPeak - before, 7 * image + slack) << "images: " << double(filterPeak - before) / image;
  EXPECT_LE(atCentring - before, 3 * image + slack) << "images: " << double(atCentring - before) / image;
}

TEST_F(GlareTest, FullCallProgressAndFilterShape) {
  auto panel = PanelWithImage(24, 16);
  Reports reports;
  UpdateProgress progress;
  progress.GlaringProgress = 3.0;  // what the caller's record held
  Simulate(*panel, reports, progress);

  std::vector<double> expected = {3.0, 12.5};
  for (int j = 0; j < 33; ++j) expected.push_back((j * 0.03125 + 1.0) * 12.5);
  for (double v : {25.0, 37.5, 50.0, 62.5, 75.0, 87.5, 100.0}) expected.push_back(v);
  EXPECT_EQ(reports.Glaring(), expected);
  EXPECT_EQ(FilterBuilds(*panel), 1u);
  EXPECT_TRUE(panel->glareFilterCreated);

  // The filter: within [0, 1], brightest at its centre, falling off outwards.
  const uint32_t c = panel->glareTexture.GetWidth();
  const std::vector<float> filter = Read(*panel, panel->glareTexture);
  auto ring = [&](double r0, double r1) { return RingMean(filter, c, c, c / 2.0, c / 2.0, r0, r1); };
  for (size_t i = 0; i < filter.size(); ++i) {
    ASSERT_TRUE(filter[i] >= 0.0f && filter[i] <= 1.0f) << "value " << i << " = " << filter[i];
  }
  EXPECT_GT(ring(0.0, 2.0), ring(4.0, 8.0));
  EXPECT_GT(ring(4.0, 8.0), ring(12.0, 16.0));
  EXPECT_GT(ring(12.0, 16.0), 0.0);
}

TEST_F(GlareTest, ChangeFlagsDecideWhatRuns) {
  auto panel = PanelWithImage(24, 16);
  {
    Reports reports;
    UpdateProgress progress;
    Simulate(*panel, reports, progress);
  }
  const size_t n = size_t{24} * 16 * 4;
  const std::vector<float> marker(n, 0.25f);
  struct Case {
    const char* name;
    Lumivex::ParameterFlag flag;
    bool convolves, composites, rebuilds;
  };
  const Case cases[] = {
      {"nothing", Lumivex::kParameterFlagCount, false, false, false},
      {"glare intensity", Lumivex::kGlareIntensityChanged, false, true, false},
      {"colour map reversal", Lumivex::kColorMapReversedChanged, false, true, false},
      {"colour map", Lumivex::kSelectedColorMapChanged, false, true, false},
      {"light threshold", Lumivex::kLightThresholdChanged, true, true, false},
      {"contrast factor", Lumivex::kContrastFactorChanged, true, true, false},
      {"wavelengths", Lumivex::kWavelengthChanged, true, true, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    panel->ClearAllFlags();
    Fill(*panel, panel->convolvedGlareTexture, marker);
    Fill(*panel, panel->outputTexture, std::vector<float>(n, 7.0f));
    {
      concurrency::critical_section::scoped_lock lock(panel->criticalSection);
      panel->outputParameters.glareIntensity = 2.0f;
      if (k.flag != Lumivex::kParameterFlagCount) panel->changes.Raise(k.flag);
    }
    const size_t builds = FilterBuilds(*panel);
    Reports reports;
    UpdateProgress progress;
    Simulate(*panel, reports, progress);
    EXPECT_EQ(FilterBuilds(*panel) - builds, k.rebuilds ? 1u : 0u);
    const std::vector<float> convolved = Read(*panel, panel->convolvedGlareTexture);
    EXPECT_EQ(convolved == marker, !k.convolves);
    const std::vector<float> output = Read(*panel, panel->outputTexture);
    const std::vector<float> base = Read(*panel, panel->toneMappedTexture);
    if (!k.composites) {
      EXPECT_EQ(output, std::vector<float>(n, 7.0f));
      EXPECT_EQ(reports.Glaring(), (std::vector<double>{0.0, 100.0}));
      continue;
    }
    const std::vector<double> glaring = reports.Glaring();
    const std::vector<double> tail(glaring.end() - 2, glaring.end());
    EXPECT_EQ(tail, (std::vector<double>{87.5, 100.0}));
    if (!k.convolves) {
      EXPECT_EQ(reports.list.size(), 3u);
    }
    for (size_t i = 0; i < n; i += 4) {
      for (size_t ch = 0; ch < 3; ++ch) {
        // Exact: a product by 2 and one addition of float values.
        ASSERT_FLOAT_EQ(output[i + ch], base[i + ch] + 2.0f * convolved[i + ch]) << "value " << i + ch;
      }
    }
  }
}

TEST_F(GlareTest, OneFilterServesEveryLightSourceAndTheRun) {
  auto panel = MakeReadyPanel();
  ASSERT_TRUE(Open(*panel, SmallSamplePath()));
  EXPECT_TRUE(Process(*panel, MakeParameters()));
  // The first run builds one filter for all its light sources and all
  // bright pixels; an unchanged range builds nothing.
  ASSERT_GE(panel->lightSourcePositions.size(), 2u);
  EXPECT_EQ(FilterBuilds(*panel), 1u);
  EXPECT_TRUE(Process(*panel, MakeParameters()));
  EXPECT_EQ(FilterBuilds(*panel), 1u);
  // A new wavelength range: one filter again, for every light source.
  auto parameters = MakeParameters();
  parameters->Glare()->WavelengthFrom(420.0f);
  EXPECT_TRUE(Process(*panel, parameters));
  EXPECT_EQ(FilterBuilds(*panel), 2u);
  // A new image needs a new filter, built once.
  ASSERT_TRUE(Open(*panel, SmallSamplePath()));
  EXPECT_FALSE(panel->glareFilterCreated);
  EXPECT_TRUE(Process(*panel, parameters));
  EXPECT_EQ(FilterBuilds(*panel), 3u);
}

TEST_F(GlareTest, RunOnAPhotographShowsGlareAroundABrightSpot) {
  auto panel = MakeReadyPanel();
  ASSERT_TRUE(Open(*panel, SmallSamplePath()));
  auto parameters = MakeParameters();
  parameters->Output()->DisplayOutput(Lumivex::DisplayOutputId::Output);
  ASSERT_TRUE(Process(*panel, parameters));
  const std::vector<std::wstring> lines = LogMessages(*panel);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().find(L"An exception"), std::wstring::npos)
      << std::string(lines.back().begin(), lines.back().end());
  const std::vector<float> output = Read(*panel, panel->outputTexture);
  EXPECT_GT(*std::max_element(output.begin(), output.end()), 0.1f) << "the output stage is black";

  // A bright spot of 3 x 3 pixels: the glare it adds falls off with distance.
  const uint32_t w = panel->inputTexture.GetWidth(), h = panel->inputTexture.GetHeight();
  std::vector<float> bright(size_t{w} * h * 4, 0.0f);
  const uint32_t cx = w / 2, cy = h / 2;
  for (uint32_t y = cy - 1; y <= cy + 1; ++y) {
    for (uint32_t x = cx - 1; x <= cx + 1; ++x) std::fill_n(&bright[(y * w + x) * 4], 4, 1.0f);
  }
  Fill(*panel, panel->brightPixelsTexture, bright);
  {
    concurrency::critical_section::scoped_lock lock(panel->criticalSection);
    panel->changes.Raise(Lumivex::kBlobThresholdChanged);
  }
  Reports reports;
  UpdateProgress progress;
  Simulate(*panel, reports, progress);
  const std::vector<float> glare = Read(*panel, panel->convolvedGlareTexture);
  auto ring = [&](double r0, double r1) { return RingMean(glare, w, h, cx + 0.5, cy + 0.5, r0, r1); };
  EXPECT_GT(ring(2.0, 4.0), ring(6.0, 10.0));
  EXPECT_GT(ring(6.0, 10.0), ring(16.0, 24.0));
  EXPECT_GT(ring(16.0, 24.0), 0.0);
}

// The pupil as the aperture's parts define it, at the pupil image's pixel
// centres (normalised device coordinates, -1 to 1): lens fibres, strips of
// their width along 200 rays, block it outside the nucleus; particles, discs
// of their size as diameter, block it everywhere. Only the regions where the
// fibres' ends do not matter are compared: the nucleus within 0.2 and the ring
// from 0.3 to 0.95.
struct PupilModel {
  std::vector<std::pair<float, float>> scattered, central;
  float Transmission(double x, double y, bool fibres) const {
    auto inside = [&](const std::vector<std::pair<float, float>>& set, double size) {
      for (auto [px, py] : set) {
        if (std::hypot(x - px, y - py) <= size / 2.0) return true;
      }
      return false;
    };
    if (inside(scattered, 0.0234375) || inside(central, 0.0078125)) return 0.0f;
    if (fibres) {
      for (int i = 0; i < 200; ++i) {
        const double angle = i * 6.2831855 / 200.0;
        const double along = x * std::cos(angle) + y * std::sin(angle);
        const double across = -x * std::sin(angle) + y * std::cos(angle);
        if (along > 0.0 && std::abs(across) <= 0.005859375 / 2.0) return 0.0f;
      }
    }
    return 1.0f;
  }
};

TEST_F(GlareTest, ApertureIsThePupilOfTheDrawnParticlesAndFibresTimesTheEyelashes) {
  // Eyelashes of one level, unequal channels: only the first multiplies.
  const std::filesystem::path lashes = root / "lashes.png";
  std::vector<float> lashTexels(8 * 8 * 4);
  for (size_t i = 0; i < lashTexels.size(); i += 4) {
    lashTexels[i] = 0.6f;
    lashTexels[i + 1] = 0.1f;
    lashTexels[i + 2] = 0.1f;
    lashTexels[i + 3] = 1.0f;
  }
  WriteFloatImage(lashes, 8, 8, lashTexels);
  uint32_t lashWidth = 0, lashHeight = 0;
  const float lash = ReadFloatImage(lashes, &lashWidth, &lashHeight).at(0);
  TestPanel panel;
  panel.eyelashImagePath = lashes;
  Await(panel.InitializeAsync());
  ASSERT_TRUE(panel.loadingComplete);
  // 256 x 128: a filter side of 256, a pupil image of 512.
  const std::filesystem::path file = root / "aperture.hdr";
  WriteFloatImage(file, 256, 128, Gradient(256, 128, 0.8f));
  ASSERT_TRUE(Open(panel, file));
  PupilModel model;
  {
    concurrency::critical_section::scoped_lock lock(panel.criticalSection);
    panel.glareParameters.wavelengthFrom = 380.0f;
    panel.glareParameters.wavelengthTo = 770.0f;
    // The positions from the panel's own sequence, in the order the draws take them.
    Lumivex::ParticleRandom numbers = panel.particleRandom;
    auto next = [&numbers] { return static_cast<float>(numbers.Next()); };
    for (int i = 0; i < 200; ++i) {
      const float x = next() * 2.0f / 32767.0f - 1.0f;
      model.scattered.emplace_back(x, next() * 2.0f / 32767.0f - 1.0f);
    }
    while (model.central.size() < 400) {
      const float x = next() * 0.8f / 32767.0f - 0.4f;
      const float y = next() * 0.8f / 32767.0f - 0.4f;
      if (y * y + x * x <= 0.16000001f) model.central.emplace_back(x, y);
    }
  }
  Reports reports;
  UpdateProgress progress;
  Simulate(panel, reports, progress);

  const uint32_t m = panel.apertureTexture.GetWidth();
  ASSERT_EQ(m, 256u);
  const std::vector<float> aperture = Read(panel, panel.apertureTexture);
  const size_t channels = aperture.size() / (size_t{m} * m);
  ASSERT_GE(channels, 1u);
  // Each aperture texel is the mean of the 2 x 2 pupil texels it covers.
  double sums[2][2] = {};  // [nucleus, ring][drawn, model]
  int counts[2] = {};
  for (uint32_t ay = 0; ay < m; ++ay) {
    for (uint32_t ax = 0; ax < m; ++ax) {
      const double r = std::hypot((ax + 0.5) * 2.0 / m - 1.0, (ay + 0.5) * 2.0 / m - 1.0);
      const int region = r < 0.2 ? 0 : (r > 0.3 && r < 0.95 ? 1 : -1);
      if (region < 0) continue;
      double expected = 0.0;
      for (uint32_t py = 2 * ay; py < 2 * ay + 2; ++py) {
        for (uint32_t px = 2 * ax; px < 2 * ax + 2; ++px) {
          // Row 0 at the top, where y is 1; the regions are symmetric either way.
          expected += model.Transmission((px + 0.5) / m - 1.0, 1.0 - (py + 0.5) / m, region == 1);
        }
      }
      sums[region][0] += aperture[(size_t{ay} * m + ax) * channels];
      sums[region][1] += lash * expected / 4.0;
      ++counts[region];
    }
  }
  for (int region = 0; region < 2; ++region) {
    SCOPED_TRACE(region == 0 ? "nucleus" : "ring");
    const double drawn = sums[region][0] / counts[region] / lash;
    const double modelled = sums[region][1] / counts[region] / lash;
    // Only pixel centres that the rasteriser and this model put on opposite
    // sides of an edge differ: seen 0 in the nucleus and 4e-5 in the ring,
    // where one particle of the other group's size moves the mean by ~3e-3.
    EXPECT_NEAR(drawn, modelled, 0.001) << "drawn " << drawn << ", model " << modelled;
  }
}

TEST_F(GlareTest, LightSourcesAlternateTargetsAndAddUp) {
  auto panel = PanelWithImage(24, 16);
  const uint32_t w = 24, h = 16;
  const size_t n = size_t{w} * h * 4;
  for (size_t count : {1u, 3u, 8u}) {
    SCOPED_TRACE(count);
    std::vector<std::vector<float>> masks(count, std::vector<float>(n, 0.0f));
    for (size_t i = 0; i < count; ++i) std::fill_n(&masks[i][((2 + i) * w + 3 + 2 * i) * 4], 4, 1.0f);
    {
      concurrency::critical_section::scoped_lock lock(panel->criticalSection);
      panel->changes.Raise(Lumivex::kBlobThresholdChanged);
    }
    Fill(*panel, panel->pingPongTextures[0], std::vector<float>(n, -1.0f));
    Fill(*panel, panel->pingPongTextures[1], std::vector<float>(n, -1.0f));
    Reports reports;
    UpdateProgress progress;
    panel->RenderLightSourceMasks(reports.reporter, progress, masks, w, h, false);

    std::vector<std::wstring> statuses;
    for (const UpdateProgress& p : reports.list) {
      if (statuses.empty() || statuses.back() != p.Status) statuses.push_back(p.Status);
    }
    std::vector<std::wstring> expected;
    for (size_t i = 0; i < count; ++i) expected.push_back(L"StatusGlaringString" + std::to_wstring(i));
    EXPECT_EQ(statuses, expected);

    // The last source's target is the output; without a colour map it holds
    // the tone-mapped image plus every source's own glare.
    const std::vector<float> output = Read(*panel, panel->outputTexture);
    EXPECT_EQ(output, Read(*panel, panel->pingPongTextures[(count - 1) % 2]));
    if (count > 1) {
      EXPECT_NE(Read(*panel, panel->pingPongTextures[count % 2]), std::vector<float>(n, -1.0f));
    }
    std::vector<double> sum(n, 0.0);
    const std::vector<float> base = Read(*panel, panel->toneMappedTexture);
    for (size_t i = 0; i < n; ++i) sum[i] = base[i];
    for (size_t s = 0; s < count; ++s) {
      const std::vector<float> own = Read(*panel, panel->lightSourceGlareTextures[s]);
      for (size_t i = 0; i < n; ++i) sum[i] += own[i];
    }
    for (size_t i = 0; i < n; i += 4) {
      for (size_t ch = 0; ch < 3; ++ch) {
        // Up to eight single-precision additions of values below ~2.
        ASSERT_NEAR(output[i + ch], sum[i + ch], 1e-5) << "value " << i + ch;
      }
    }
  }
}

TEST_F(GlareTest, WithAColourMapTheGlareIsAddedToTheMappedToneMappedImage) {
  // "Greys" runs from white at luminance 0 to black at 1: the left half of a
  // black-and-white tone-mapped image turns white, the right half black.
  auto panel = PanelWithImage(24, 16);
  const uint32_t w = 24, h = 16;
  const size_t n = size_t{w} * h * 4;
  std::vector<float> toneMapped(n, 1.0f);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w / 2; ++x) std::fill_n(&toneMapped[(y * w + x) * 4], 3, 0.0f);
  }
  Fill(*panel, panel->toneMappedTexture, toneMapped);
  std::vector<float> bright(n, 0.0f);
  std::fill_n(&bright[(8 * w + 6) * 4], 4, 1.0f);
  Fill(*panel, panel->brightPixelsTexture, bright);
  {
    concurrency::critical_section::scoped_lock lock(panel->criticalSection);
    panel->outputParameters.selectedColorMap = Lumivex::CreateColorMap(5);
    ASSERT_EQ(panel->outputParameters.selectedColorMap->GetStringRepresentation(), L"Greys");
    panel->outputParameters.colorMapReversed = false;
    panel->outputParameters.glareIntensity = 2.0f;
  }
  auto mapped = [&](size_t i) { return (i / 4) % w < w / 2 ? 1.0f : 0.0f; };
  // The luminance of white may round just below 1 and pick up ~1e-6 of the
  // next stop; the rest is one multiply-add of float values.
  constexpr float kTolerance = 1e-4f;

  Reports reports;
  UpdateProgress progress;
  Simulate(*panel, reports, progress);
  const std::vector<float> output = Read(*panel, panel->outputTexture);
  const std::vector<float> glare = Read(*panel, panel->convolvedGlareTexture);
  ASSERT_GT(*std::max_element(glare.begin(), glare.end()), 0.01f) << "no glare to add";
  for (size_t i = 0; i < n; i += 4) {
    for (size_t ch = 0; ch < 3; ++ch) {
      ASSERT_NEAR(output[i + ch], mapped(i) + 2.0f * glare[i + ch], kTolerance) << "value " << i + ch;
    }
  }

  // Per light source each target starts from the mapped image again, so the
  // output holds only the last source's glare.
  std::vector<std::vector<float>> masks(2, std::vector<float>(n, 0.0f));
  std::fill_n(&masks[0][(4 * w + 3) * 4], 4, 1.0f);
  std::fill_n(&masks[1][(10 * w + 18) * 4], 4, 1.0f);
  {
    concurrency::critical_section::scoped_lock lock(panel->criticalSection);
    panel->changes.Raise(Lumivex::kBlobThresholdChanged);
  }
  Reports sourceReports;
  panel->RenderLightSourceMasks(sourceReports.reporter, progress, masks, w, h, false);
  const std::vector<float> last = Read(*panel, panel->lightSourceGlareTextures[1]);
  const std::vector<float> composite = Read(*panel, panel->outputTexture);
  for (size_t i = 0; i < n; i += 4) {
    for (size_t ch = 0; ch < 3; ++ch) {
      ASSERT_NEAR(composite[i + ch], mapped(i) + 2.0f * last[i + ch], kTolerance) << "value " << i + ch;
    }
  }
}

TEST_F(GlareTest, NoLightSourceLeavesTheOutputAlone) {
  auto panel = PanelWithImage(24, 16);
  const std::vector<float> marker(size_t{24} * 16 * 4, 0.5f);
  Fill(*panel, panel->outputTexture, marker);
  Reports reports;
  UpdateProgress progress;
  panel->RenderLightSourceMasks(reports.reporter, progress, {}, 24, 16, true);
  EXPECT_TRUE(reports.list.empty());
  EXPECT_EQ(Read(*panel, panel->outputTexture), marker);
  EXPECT_EQ(FilterBuilds(*panel), 0u);
}

TEST_F(GlareTest, SizesTheDeviceCannotServeFailTheStage) {
  auto panel = MakeReadyPanel();
  for (auto [w, h] : {std::pair{4097u, 5000u}, std::pair{6u, 4u}, std::pair{16384u, 100u}}) {
    {
      std::lock_guard guard(panel->detailsLock);
      panel->imageDetails.width = w;
      panel->imageDetails.height = h;
    }
    Reports reports;
    UpdateProgress progress;
    try {
      Simulate(*panel, reports, progress);
      ADD_FAILURE() << w << " x " << h << " was simulated";
    } catch (const HResultError& error) {
      EXPECT_EQ(error.Code(), E_INVALIDARG) << w << " x " << h;
    }
    EXPECT_FALSE(panel->glareFilterCreated);
  }
}

TEST_F(GlareTest, BlackWavelengthRangeFailsTheRun) {
  auto panel = MakeReadyPanel();
  ASSERT_TRUE(Open(*panel, SmallSamplePath()));
  auto parameters = MakeParameters();
  // Far infrared: every colour of the range is exactly black.
  parameters->Glare()->WavelengthFrom(2000.0f);
  parameters->Glare()->WavelengthTo(2000.0f);
  EXPECT_TRUE(Process(*panel, parameters));
  const std::vector<std::wstring> lines = LogMessages(*panel);
  EXPECT_EQ(lines.back(), L"Started computation. An exception occurred");
  EXPECT_FALSE(panel->glareFilterCreated);
}

TEST_F(GlareTest, MissingOrUnreadableEyelashImageLeavesThePanelNotReady) {
  const std::filesystem::path garbage = root / "garbage.png";
  std::ofstream(garbage) << "not an image";
  for (const std::filesystem::path& path : {root / "missing.png", garbage}) {
    TestPanel panel;
    panel.eyelashImagePath = path;
    Await(panel.InitializeAsync());
    EXPECT_FALSE(panel.loadingComplete) << path;
    const std::wstring log = panel.GetLog();
    EXPECT_NE(log.find(path.wstring()), std::wstring::npos) << path;
  }
}

}  // namespace
}  // namespace enginetest
