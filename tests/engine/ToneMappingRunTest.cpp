// The tone-mapping stages inside the panel's run on a real photograph: what
// each stage leaves in its texture, checked against properties the stage's
// formula guarantees and against a CPU colour lookup, and which stages ran again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <numeric>

#include "ImageFileHelpers.h"
#include "PanelTestSupport.h"
#include "colormaps/BuiltInColorMaps.h"
#include "platform/storage/ApplicationData.h"

namespace enginetest {
namespace {

using Lumivex::ColorMapStop;
using Lumivex::IRenderTexture;

std::vector<float> Read(TestPanel& panel, const IRenderTexture& texture) {
  return panel.textureOperations.ReadBackTexture(panel.device.Get(), panel.context.Get(), texture);
}

float Luminance(const float* texel) { return (0.7152f * texel[1] + 0.2126f * texel[0]) + 0.0722f * texel[2]; }

size_t LineCount(const std::filesystem::path& file) {
  std::ifstream in(file);
  size_t lines = 0;
  for (std::string line; std::getline(in, line);) ++lines;
  return lines;
}

// The global curve, per channel: 0 stays 0; every other value lands in
// [1/255, 1 + 1/255], the largest on 1 + 1/255; and the mapping keeps order
// (the curve rises and the normalisation scales by a positive factor).
void ExpectGlobalCurveProperties(const std::vector<float>& input, const std::vector<float>& output) {
  ASSERT_EQ(input.size(), output.size());
  const size_t n = input.size() / 4;
  for (int c = 0; c < 3; ++c) {
    std::vector<size_t> order;
    for (size_t i = 0; i < n; ++i) {
      const float x = input[4 * i + c];
      const float y = output[4 * i + c];
      if (x == 0.0f) {
        ASSERT_EQ(y, 0.0f) << "channel " << c << " texel " << i;
        continue;
      }
      // 2 ulp of 1 for the normalisation's float subtraction and product.
      ASSERT_GE(y, 1.0f / 255.0f - 2.4e-7f) << "channel " << c << " texel " << i;
      ASSERT_LE(y, 1.0f + 1.0f / 255.0f + 2.4e-7f) << "channel " << c << " texel " << i;
      order.push_back(i);
    }
    ASSERT_FALSE(order.empty());
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return input[4 * a + c] < input[4 * b + c]; });
    for (size_t k = 1; k < order.size(); ++k) {
      ASSERT_LE(output[4 * order[k - 1] + c], output[4 * order[k] + c])
          << "channel " << c << ": inputs " << input[4 * order[k - 1] + c] << " < " << input[4 * order[k] + c];
    }
    EXPECT_NEAR(output[4 * order.back() + c], 1.0f + 1.0f / 255.0f, 2.4e-7f) << "channel " << c;
  }
  for (size_t i = 0; i < n; ++i) ASSERT_EQ(output[4 * i + 3], 1.0f) << "alpha of texel " << i;
}

// The local operator keeps each pixel's colour ratios, fits the solution's
// central 99.8 % onto luminances 10^-2.3 .. 1, and clamps into [0, 1].
void ExpectLocalOperatorProperties(const std::vector<float>& input, const std::vector<float>& output) {
  ASSERT_EQ(input.size(), output.size());
  const size_t n = input.size() / 4;
  size_t inRange = 0, ratiosChecked = 0;
  float largest = 0.0f;
  for (size_t i = 0; i < n; ++i) {
    const float* in = &input[4 * i];
    const float* out = &output[4 * i];
    for (int c = 0; c < 3; ++c) {
      ASSERT_TRUE(out[c] >= 0.0f && out[c] <= 1.0f) << "texel " << i << " channel " << c << " = " << out[c];
      largest = std::max(largest, out[c]);
    }
    const float y = Luminance(out);
    if (y >= 0.005f * 0.999f && y <= 1.0f) ++inRange;
    // Unclamped pixels with clearly positive channels: red / green is the input's.
    if (out[0] > 1e-3f && out[0] < 1.0f && out[1] > 1e-3f && out[1] < 1.0f && in[0] > 1e-3f && in[1] > 1e-3f) {
      // Two float divisions and two products each side: a few ulp, far below 1e-5.
      ASSERT_NEAR(out[0] / out[1], in[0] / in[1], 1e-5 * (in[0] / in[1])) << "texel " << i;
      ++ratiosChecked;
    }
  }
  EXPECT_EQ(largest, 1.0f) << "the brightest pixels reach the clamp";
  EXPECT_GE(inRange, n * 995 / 1000) << "of " << n;
  EXPECT_GT(ratiosChecked, n / 10);
}

// displayTexture through a map of n stops: the tone-mapped luminance,
// clamped, picks a position between the stops, interpolated linearly.
void ExpectColourLookup(const std::vector<float>& toneMapped, const std::vector<float>& display,
                        std::vector<ColorMapStop> stops, bool reversed) {
  if (reversed) std::reverse(stops.begin(), stops.end());
  ASSERT_EQ(toneMapped.size(), display.size());
  const size_t n = toneMapped.size() / 4;
  const float last = static_cast<float>(stops.size() - 1);
  for (size_t i = 0; i < n; ++i) {
    const float position = std::clamp(Luminance(&toneMapped[4 * i]), 0.0f, 1.0f) * last;
    const size_t index = std::min(static_cast<size_t>(position), stops.size() - 1);
    const ColorMapStop& low = stops[index];
    const ColorMapStop& high = stops[std::min(index + 1, stops.size() - 1)];
    const float t = position - static_cast<float>(index);
    const float expected[4] = {low.red + (high.red - low.red) * t, low.green + (high.green - low.green) * t,
                               low.blue + (high.blue - low.blue) * t, low.alpha + (high.alpha - low.alpha) * t};
    for (int c = 0; c < 4; ++c) {
      // The GPU's mix may round differently from the CPU's expression: 1e-6 is
      // several ulp of values in [0, 1].
      ASSERT_NEAR(display[4 * i + c], expected[c], 1e-6f) << "texel " << i << " channel " << c;
    }
  }
}

TEST_F(PanelTest, ARunToneMapsTheSamplePhotographLocallyAndGloballyAndShowsItThroughTheMap) {
  auto panel = MakeReadyPanel();
  // A reduced photograph: what is checked here holds at any size.
  ASSERT_TRUE(Open(*panel, SmallSamplePath()));
  ProgressLog firstProgress;
  ASSERT_TRUE(Process(*panel, MakeParameters(), &firstProgress));
  std::vector<Lumivex::UpdateProgress> firstReports = firstProgress.Reports();
  EXPECT_GT(DropSolverReports(firstReports), 0u) << "the local tone mapper did not solve";

  const std::vector<float> input = Read(*panel, panel->inputTexture);
  const std::vector<float> local = Read(*panel, panel->localToneMappedTexture);
  const std::vector<float> global = Read(*panel, panel->toneMappedTexture);
  ExpectLocalOperatorProperties(input, local);
  ExpectGlobalCurveProperties(input, global);
  EXPECT_EQ(Read(*panel, panel->displayTexture), global) << "without a map the display stage is the tone-mapped image";

  // The curve's file, announced through the notice, in the local folder.
  const std::filesystem::path localFolder = Windows::Storage::ApplicationData::Current().LocalFolder().Path();
  const std::vector<std::wstring> notices = panel->notices->Texts();
  ASSERT_EQ(notices.size(), 1u);
  const std::filesystem::path curveFile(notices[0]);
  EXPECT_EQ(curveFile.parent_path(), localFolder);
  EXPECT_EQ(LineCount(curveFile), 150u);

  // A map, then its reversal: nothing else changed, so the local tone mapper
  // skips while the curve and the map stage run again.
  auto parameters = MakeParameters();
  const auto map = Lumivex::CreateColorMap(1);
  ASSERT_NE(map, nullptr);
  parameters->Output()->SelectedColorMap(map);
  for (bool reversed : {false, true}) {
    SCOPED_TRACE(reversed ? "reversed" : "normal");
    parameters->Output()->ColorMapReversed(reversed);
    ProgressLog progress;
    ASSERT_TRUE(Process(*panel, parameters, &progress));
    const std::wstring line = LogMessages(*panel).back();
    EXPECT_NE(line.find(L"Color map = " + map->GetStringRepresentation()), std::wstring::npos);
    std::vector<Lumivex::UpdateProgress> reports = progress.Reports();
    EXPECT_EQ(DropSolverReports(reports), 0u) << "the local tone mapper solved again";
    EXPECT_EQ(Read(*panel, panel->localToneMappedTexture), local);
    const std::vector<float> toneMapped = Read(*panel, panel->toneMappedTexture);
    EXPECT_EQ(toneMapped, global) << "the same image gives the same curve";
    ExpectColourLookup(toneMapped, Read(*panel, panel->displayTexture), map->GetStops(), reversed);
  }
  EXPECT_EQ(panel->notices->Texts().size(), 3u) << "one curve file per run";
}

// The local operator bounds colour and luminance below by 1e-7 of the image's
// maximum luminance before it takes ratios: a pixel without blue gets that
// bound as its blue, so blue / green of its result is the bound over its input
// green. One pixel far brighter than the rest puts the maximum 30 times above
// the mean luminance.
TEST_F(PanelTest, TheLocalOperatorBoundsColoursByATenMillionthOfTheMaximumLuminance) {
  const uint32_t w = 8, h = 4;
  std::vector<float> texels;
  for (uint32_t i = 0; i < w * h; ++i) {
    const float v = 0.5f + 0.05f * static_cast<float>(i);
    texels.insert(texels.end(), {v, 0.2f * v, i % 2 ? 0.0f : 0.3f * v, 1.0f});
  }
  const float peak[4] = {800.0f, 1000.0f, 600.0f, 1.0f};
  std::copy(std::begin(peak), std::end(peak), texels.begin() + 4 * 12);
  auto panel = MakeReadyPanel();
  // DDS keeps the floats exactly as written.
  const auto file = root / "files" / "peak.dds";
  WriteFloatImage(file, w, h, texels);
  ASSERT_TRUE(Open(*panel, file));
  ASSERT_TRUE(Process(*panel, MakeParameters()));

  float maximum = 0.0f;
  for (size_t i = 0; i < w * h; ++i) maximum = std::max(maximum, Luminance(&texels[4 * i]));
  const double bound = maximum * 1e-7;
  const std::vector<float> local = Read(*panel, panel->localToneMappedTexture);
  size_t checked = 0;
  for (size_t i = 1; i < w * h; i += 2) {
    const float* in = &texels[4 * i];
    const float* out = &local[4 * i];
    if (!(out[1] > 0.0f && out[1] < 1.0f)) continue;
    // A division and a product on each channel, and two here: a few ulp.
    EXPECT_NEAR(in[1] * out[2] / out[1], bound, 1e-5 * bound) << "texel " << i;
    ++checked;
  }
  EXPECT_GT(checked, w * h / 4);
}

}  // namespace
}  // namespace enginetest
