// The light-source stages in the panel: blob detection in the processing run
// on a small real photograph, and the extraction into the panel's state.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "GpuTestSupport.h"
#include "PanelTestSupport.h"
#include "engine/lights/BlobDetection.h"
#include "platform/storage/ApplicationData.h"

namespace enginetest {
namespace {

using namespace Lumivex;

class LightSourcesRunTest : public PanelTest {
 protected:
  // Reads the blob mask as one byte per pixel. Later checks count a byte of 255 as inside a blob.
  // The panel's critical section is held around the device-context read.
  std::vector<uint8_t> MaskBytes(TestPanel& panel) {
    concurrency::critical_section::scoped_lock lock(panel.criticalSection);
    return gputest::ReadTextureBytes(panel.device.Get(), panel.context.Get(), panel.blobMaskTexture.GetTexture());
  }
  // Reads a texture back as four floats per pixel. ExpectBrightPixels uses the first three as red,
  // green and blue and the fourth as the bright flag.
  std::vector<float> Read(TestPanel& panel, const RenderTexture& texture) {
    concurrency::critical_section::scoped_lock lock(panel.criticalSection);
    return panel.textureOperations.ReadBackTexture(panel.device.Get(), panel.context.Get(), texture);
  }

  // The bright pixels are the mask's pixels above the light threshold, each
  // with red, green and blue above 0. Returns how many there are.
  size_t ExpectBrightPixels(TestPanel& panel, const std::vector<uint8_t>& mask, float lightThreshold) {
    const std::vector<float> input = Read(panel, panel.inputTexture);
    const std::vector<float> bright = Read(panel, panel.brightPixelsTexture);
    const float lo = panel.imageDetails.minLuminance, hi = panel.imageDetails.maxLuminance;
    // The cut-off lies within the image's luminance range. For example, with min 0, max 10 and
    // lightThreshold 0.9, a pixel must exceed 9.
    const float threshold = lo + (hi - lo) * lightThreshold;
    size_t count = 0;
    for (size_t i = 0; i < mask.size(); ++i) {
      const float* c = &input[i * 4];
      // Rec. 709 luminance weights are applied to the input colour. A pixel counts only if it is
      // inside the mask (255) and strictly above the cut-off.
      const bool expected = mask[i] == 255 && (0.7152f * c[1] + 0.2126f * c[0]) + 0.0722f * c[2] > threshold;
      count += expected;
      // The flag channel must be exactly 1 for an expected pixel and exactly 0 for every other
      // pixel, including those outside the mask.
      EXPECT_EQ(bright[i * 4 + 3], expected ? 1.0f : 0.0f) << "pixel " << i;
      if (expected) {
        // Only the colour channels of bright pixels are checked. Other pixels' colours are not
        // constrained.
        for (int k = 0; k < 3; ++k) EXPECT_GT(bright[i * 4 + k], 0.0f) << "pixel " << i;
      }
    }
    return count;
  }
};

TEST_F(LightSourcesRunTest, ARunFindsTheBlobsAndABrightPixelChangeKeepsTheMask) {
  auto panel = MakeReadyPanel();
  ASSERT_TRUE(Open(*panel, SmallSamplePath()));
  auto first = MakeParameters();
  first->Blob()->BlobThreshold(0.1f);
  ProgressLog progress;
  ASSERT_TRUE(Process(*panel, first, &progress));
  size_t blobReports = 0;
  // Counts the progress reports that carry the blob-detection status key.
  for (const UpdateProgress& p : progress.Reports()) blobReports += p.Status == L"StatusBlobdetectionString";
  // 128 by 64 is the sample's size. The run must send one blob report per level for that size plus
  // two more.
  EXPECT_EQ(blobReports, BlobLevelCount(128, 64) + 2);
  // The newest log line must give the blob stage a positive duration.
  EXPECT_GT(LoggedDuration(LogMessages(*panel).back(), L"Blob detction "), 0.0);

  const std::vector<uint8_t> mask = MaskBytes(*panel);
  const size_t inside = std::count(mask.begin(), mask.end(), uint8_t{255});
  EXPECT_GT(inside, 0u);
  // A nonempty mask that covers under half the pixels shows the 0.1 blob threshold separates blobs
  // from the background.
  EXPECT_LT(inside, mask.size() / 2) << "the blobs cover most of the photograph";
  // Uses 0.9 to match the light threshold the first run is expected to use, since MakeParameters
  // sets no light threshold there.
  const size_t bright = ExpectBrightPixels(*panel, mask, 0.9f);
  EXPECT_GT(bright, 0u);

  // A lower light threshold alone: the same mask, more bright pixels.
  auto parameters = MakeParameters();
  parameters->Blob()->BlobThreshold(0.1f);
  parameters->Blob()->LightThreshold(0.2f);
  ASSERT_TRUE(Process(*panel, parameters));
  // A byte-identical mask shows that changing only the light threshold leaves the blob result
  // unchanged.
  EXPECT_EQ(MaskBytes(*panel), mask);
  const size_t brighter = ExpectBrightPixels(*panel, mask, 0.2f);
  // A cut-off at 0.2 of the range must admit strictly more pixels than one at 0.9.
  EXPECT_GT(brighter, bright);

  // The contrast factor alone makes the bright pixels again, over the same mask.
  FillTexture(*panel, panel->brightPixelsTexture, std::vector<float>(mask.size() * 4, 0.5f));
  parameters->Mantiuk06()->ContrastFactor(0.6f);
  ASSERT_TRUE(Process(*panel, parameters));
  EXPECT_EQ(MaskBytes(*panel), mask);
  // The same count over the same mask shows the rewritten texture matches the earlier one exactly.
  EXPECT_EQ(ExpectBrightPixels(*panel, mask, 0.2f), brighter);
}

TEST_F(LightSourcesRunTest, ExtractionFillsThePanelAndAFileFailureIsOnlyLogged) {
  auto panel = MakeReadyPanel();
  ASSERT_TRUE(Open(*panel, SmallSamplePath()));
  auto parameters = MakeParameters();
  parameters->Blob()->BlobThreshold(0.1f);
  parameters->Blob()->LightThreshold(0.2f);
  ASSERT_TRUE(Process(*panel, parameters));
  const std::vector<float> bright = Read(*panel, panel->brightPixelsTexture);
  size_t brightCount = 0;
  // Counts pixels whose flag channel, at every fourth float from index 3, is exactly 1.
  for (size_t i = 3; i < bright.size(); i += 4) brightCount += bright[i] == 1.0f;
  ASSERT_GT(brightCount, 0u);

  // Seeds three lowered flags. The later check then shows extraction replaces them with one raised
  // flag per source.
  panel->lightSourceGlareEnabled.assign(3, false);
  {
    concurrency::critical_section::scoped_lock lock(panel->criticalSection);
    // Extraction is called under the same critical section as the panel's texture reads.
    panel->ExtractLightSources(bright, *panel->lightSourceMaskImages);
  }
  const size_t sources = panel->lightSourcePositions.size();
  EXPECT_GE(sources, 1u);
  // The sample must yield between one and eight sources, each with its own mask image, luminance
  // and glare flag.
  EXPECT_LE(sources, 8u);
  EXPECT_EQ(panel->lightSourceMaskImages->size(), sources);
  EXPECT_EQ(panel->lightSourceLuminances.size(), sources);
  EXPECT_EQ(panel->lightSourceGlareEnabled, std::vector<bool>(sources, true));
  size_t points = 0;
  for (const auto& list : panel->lightSourcePositions) points += list.size();
  // The per-source point lists together hold as many points as there are bright pixels.
  EXPECT_EQ(points, brightCount);
  const std::filesystem::path local = Windows::Storage::ApplicationData::Current().LocalFolder().Path();
  std::ifstream list(local / "cclist.csv", std::ios::binary);
  // cclist.csv in the local folder gets one newline-terminated row per bright pixel.
  EXPECT_EQ(std::count(std::istreambuf_iterator<char>(list), {}, '\n'), static_cast<std::ptrdiff_t>(brightCount));

  {
    concurrency::critical_section::scoped_lock lock(panel->criticalSection);
    // A buffer of four pixels, far smaller than the image, makes extraction throw
    // invalid_argument.
    EXPECT_THROW(panel->ExtractLightSources(std::vector<float>(16, 1.0f), *panel->lightSourceMaskImages),
                 std::invalid_argument);
  }

  // The local folder replaced by a file: nothing can be written there.
  std::filesystem::remove_all(local);
  // Puts a one-byte file at the folder's path, so writes beneath it fail.
  std::ofstream(local) << "x";
  {
    concurrency::critical_section::scoped_lock lock(panel->criticalSection);
    // Extraction still finishes here, and the source count matches the earlier run.
    panel->ExtractLightSources(bright, *panel->lightSourceMaskImages);
  }
  EXPECT_EQ(panel->lightSourcePositions.size(), sources);
  // rfind with position 0 only matches at the start, so this is a prefix check on the newest log
  // line.
  EXPECT_EQ(LogMessages(*panel).back().rfind(L"The light-source files were not written: ", 0), 0u)
      << std::string(LogMessages(*panel).back().begin(), LogMessages(*panel).back().end());
  std::filesystem::remove(local);
}

}  // namespace
}  // namespace enginetest
