// The statistics stage inside the panel's first run on small generated images,
// against the definitions evaluated on the CPU from the same texels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "ImageFileHelpers.h"
#include "PanelTestSupport.h"

namespace enginetest {
namespace {

class ImageStatisticsTest : public PanelTest {};

struct ReferenceStatistics {
  float minimum[3], maximum[3];
  double mean[3];
  float luminanceMinimum, luminanceMaximum;
  double luminanceMean, logAverage;
};

ReferenceStatistics Reference(const std::vector<float>& texels) {
  ReferenceStatistics s{};
  std::fill(std::begin(s.minimum), std::end(s.minimum), std::numeric_limits<float>::infinity());
  std::fill(std::begin(s.maximum), std::end(s.maximum), -std::numeric_limits<float>::infinity());
  s.luminanceMinimum = std::numeric_limits<float>::infinity();
  s.luminanceMaximum = -std::numeric_limits<float>::infinity();
  double logSum = 0.0;
  const size_t n = texels.size() / 4;
  for (size_t i = 0; i < n; ++i) {
    const float* p = &texels[4 * i];
    for (int c = 0; c < 3; ++c) {
      s.minimum[c] = std::min(s.minimum[c], p[c]);
      s.maximum[c] = std::max(s.maximum[c], p[c]);
      s.mean[c] += p[c];
    }
    const float l = (0.7152f * p[1] + 0.2126f * p[0]) + 0.0722f * p[2];
    s.luminanceMinimum = std::min(s.luminanceMinimum, l);
    s.luminanceMaximum = std::max(s.luminanceMaximum, l);
    s.luminanceMean += l;
    logSum += std::log(double{l} + 0.00001);
  }
  for (double& m : s.mean) m /= static_cast<double>(n);
  s.luminanceMean /= static_cast<double>(n);
  s.logAverage = std::exp(logSum / static_cast<double>(n));
  return s;
}

// A 5 x 3 image (so W x W and H x H both miss the pixel count) whose channels
// differ in every statistic, with one pixel so dark that the offset before the
// logarithm weighs on the log-average.
std::vector<float> UnequalChannels() {
  std::vector<float> texels;
  for (int i = 0; i < 15; ++i) {
    texels.insert(texels.end(),
                  {0.5f + 0.2f * i, 2.0f - 0.1f * i, 0.05f + 0.03f * static_cast<float>((i * 7) % 15), 1.0f});
  }
  const float dark[4] = {3e-5f, 1e-5f, 2e-5f, 1.0f};
  std::copy(std::begin(dark), std::end(dark), texels.begin() + 4 * 9);
  return texels;
}

TEST_F(ImageStatisticsTest, TheFirstRunMeasuresEachChannelAndTheLuminance) {
  struct Case {
    const char* name;
    uint32_t width, height;
    std::vector<float> texels;
  };
  std::vector<float> black(4 * 2 * 4, 0.0f);
  for (size_t i = 3; i < black.size(); i += 4) black[i] = 1.0f;
  const std::vector<Case> cases = {
      {"unequal channels", 5, 3, UnequalChannels()},
      // Taller than wide, the extremes of red and green in the last row.
      {"unequal channels, tall", 3, 5, UnequalChannels()},
      // The smallest image with a reduction level: that level is its result.
      {"two pixels", 2, 1, {0.25f, 3.0f, 0.5f, 1.0f, 1.5f, 0.75f, 0.125f, 1.0f}},
      // Every statistic 0, the log-average exp(ln 0.00001).
      {"all black", 4, 2, black},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto panel = MakeReadyPanel();
    const auto file = root / "files" / (std::string(c.name) + ".dds");
    WriteFloatImage(file, c.width, c.height, c.texels);
    ASSERT_TRUE(Open(*panel, file));
    ASSERT_FALSE(panel->imageDetails.valid);
    ProgressLog progress;
    ASSERT_TRUE(Process(*panel, MakeParameters(), &progress));
    std::vector<double> loading;
    for (const Lumivex::UpdateProgress& p : progress.Reports()) {
      if (p.Status == L"StatusLoadingString") loading.push_back(p.LoadingProgress);
    }
    EXPECT_EQ(loading, (std::vector<double>{12.5, 25.0, 37.5, 50.0, 62.5, 75.0, 87.5, 100.0}));
    const Lumivex::ImageDetails& d = panel->imageDetails;
    ASSERT_TRUE(d.valid);
    // The statistics are those of the converted input texture. Its draw may
    // blend a few parts in ten million of a neighbour into a texel.
    const std::vector<float> input = ReadBack(*panel, panel->inputTexture);
    ASSERT_EQ(input.size(), c.texels.size());
    for (size_t i = 0; i < input.size(); ++i) ASSERT_NEAR(input[i], c.texels[i], 1e-5f) << i;
    const ReferenceStatistics r = Reference(input);

    // Minima and maxima pick one of the channel values: exact.
    EXPECT_EQ(d.minRed, r.minimum[0]);
    EXPECT_EQ(d.minGreen, r.minimum[1]);
    EXPECT_EQ(d.minBlue, r.minimum[2]);
    EXPECT_EQ(d.maxRed, r.maximum[0]);
    EXPECT_EQ(d.maxGreen, r.maximum[1]);
    EXPECT_EQ(d.maxBlue, r.maximum[2]);
    // The GPU's luminance may fuse a product into an addition: a few ulp.
    EXPECT_NEAR(d.minLuminance, r.luminanceMinimum, 1e-6 * r.luminanceMinimum);
    EXPECT_NEAR(d.maxLuminance, r.luminanceMaximum, 1e-6 * r.luminanceMaximum);
    // Float sums of 15 values and a float logarithm stay within 1e-6 relative;
    // 1e-5 still tells a log-average whose offset or count is wrong by 2 %.
    const double tolerance = 1e-5;
    EXPECT_NEAR(d.averageRed, r.mean[0], tolerance * r.mean[0]);
    EXPECT_NEAR(d.averageGreen, r.mean[1], tolerance * r.mean[1]);
    EXPECT_NEAR(d.averageBlue, r.mean[2], tolerance * r.mean[2]);
    EXPECT_NEAR(d.averageLuminance, r.luminanceMean, tolerance * r.luminanceMean);
    EXPECT_NEAR(d.logAverageLuminance, r.logAverage, tolerance * r.logAverage);
  }
}

TEST_F(ImageStatisticsTest, ALaterRunOnTheSameImageKeepsTheFirstRunsStatistics) {
  // 10 x 8: the glare stage refuses an image as small as 5 x 3, and this
  // test needs runs that end well.
  std::vector<float> texels;
  for (int i = 0; i < 80; ++i) {
    texels.insert(texels.end(),
                  {0.5f + 0.05f * i, 2.0f - 0.02f * i, 0.05f + 0.03f * static_cast<float>((i * 7) % 80), 1.0f});
  }
  auto panel = MakeReadyPanel();
  const auto file = root / "files" / "unequal channels.dds";
  WriteFloatImage(file, 10, 8, texels);
  ASSERT_TRUE(Open(*panel, file));
  ASSERT_TRUE(Process(*panel, MakeParameters()));
  ASSERT_EQ(LogMessages(*panel).back().rfind(L"Started computation. Parameters: ", 0), 0u) << "the first run failed";
  ASSERT_TRUE(panel->imageDetails.valid);
  const Lumivex::ImageDetails first = panel->imageDetails;

  // Another picture in the input texture: a later run that converted the
  // file again would overwrite it, one that reduced again would measure it.
  std::vector<float> other = texels;
  std::reverse(other.begin(), other.end());
  for (float& v : other) v = 4.0f * v + 0.5f;
  FillTexture(*panel, panel->inputTexture, other);

  ProgressLog progress;
  ASSERT_TRUE(Process(*panel, MakeParameters(), &progress));
  EXPECT_EQ(LogMessages(*panel).back().rfind(L"Started computation. Parameters: ", 0), 0u) << "the later run failed";
  std::vector<double> loading;
  for (const Lumivex::UpdateProgress& p : progress.Reports()) {
    if (p.Status == L"StatusLoadingString") loading.push_back(p.LoadingProgress);
  }
  EXPECT_EQ(loading, (std::vector<double>{12.5, 100.0}));
  EXPECT_EQ(ReadBack(*panel, panel->inputTexture), other) << "the file was converted again";

  const Lumivex::ImageDetails& d = panel->imageDetails;
  ASSERT_TRUE(d.valid);
  const std::pair<float, float> kept[] = {
      {d.minRed, first.minRed},
      {d.minGreen, first.minGreen},
      {d.minBlue, first.minBlue},
      {d.maxRed, first.maxRed},
      {d.maxGreen, first.maxGreen},
      {d.maxBlue, first.maxBlue},
      {d.averageRed, first.averageRed},
      {d.averageGreen, first.averageGreen},
      {d.averageBlue, first.averageBlue},
      {d.minLuminance, first.minLuminance},
      {d.maxLuminance, first.maxLuminance},
      {d.averageLuminance, first.averageLuminance},
      {d.logAverageLuminance, first.logAverageLuminance},
  };
  for (const auto& [now, before] : kept) EXPECT_EQ(now, before);
}

TEST_F(ImageStatisticsTest, AOnePixelImageHasNoStatisticsAndEveryRunFails) {
  auto panel = MakeReadyPanel();
  const auto file = root / "files" / "one pixel.dds";
  WriteFloatImage(file, 1, 1, {0.5f, 1.5f, 2.5f, 1.0f});
  ASSERT_TRUE(Open(*panel, file));
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    ProgressLog progress;
    ASSERT_TRUE(Process(*panel, MakeParameters(), &progress));
    EXPECT_EQ(LogMessages(*panel).back(), L"Started computation. An exception occurred");
    std::vector<double> loading;
    for (const Lumivex::UpdateProgress& p : progress.Reports()) {
      if (p.Status == L"StatusLoadingString") loading.push_back(p.LoadingProgress);
    }
    EXPECT_EQ(loading, (std::vector<double>{12.5}));
    EXPECT_FALSE(panel->imageDetails.valid);
    EXPECT_EQ(panel->GetImageDetailsView(), nullptr);
  }
}

}  // namespace
}  // namespace enginetest
