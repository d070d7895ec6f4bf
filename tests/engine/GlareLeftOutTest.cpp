// An image that opens on a device that cannot make its glare's textures:
// the open logs why, once; its run does every other stage and ends well, the
// glare left out; its saves, hovers and animations do no harm.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "ImageFileHelpers.h"
#include "PanelTestSupport.h"
#include "UiTestApplication.h"
#include "colormaps/ColorMap.h"
#include "platform/pickers/ScriptedFilePicker.h"

namespace enginetest {
namespace {

using namespace Lumivex;

constexpr uint64_t kMiB = uint64_t{1} << 20;
// The small sample is 128 x 64: its open needs textures 128 texels wide, its
// glare a pupil and a convolution 256 wide.
constexpr DeviceCapacity kNoGlare{200, 2048 * kMiB, 24 * 1024 * kMiB};
const std::wstring kLeftOut =
    L"The glare is left out: the image is 128 x 64 pixels: its glare needs a texture 256 texels wide, and the "
    L"device's largest is 200";

size_t Count(const std::vector<std::wstring>& lines, const std::wstring& text) {
  return static_cast<size_t>(std::count_if(
      lines.begin(), lines.end(), [&](const std::wstring& line) { return line.find(text) != std::wstring::npos; }));
}

class GlareLeftOutTest : public PickerPanelTest {
 protected:
  // A first image run with its glare, then the small sample on a device
  // without room for the sample's glare.
  std::unique_ptr<TestPanel> PanelWithoutGlare() {
    auto panel = MakeReadyPanel();
    const auto earlier = root / "files" / "earlier.hdr";
    WriteFloatImage(earlier, 128, 64, std::vector<float>(128 * 64 * 4, 50.0f));
    EXPECT_TRUE(Open(*panel, earlier));
    EXPECT_TRUE(Process(*panel, Parameters()));
    panel->deviceCapacity = kNoGlare;
    EXPECT_TRUE(Open(*panel, SmallSamplePath()));
    return panel;
  }

  std::shared_ptr<ParametersView> Parameters() {
    auto parameters = MakeParameters();
    parameters->Blob()->BlobThreshold(0.1f);
    parameters->Output()->GlareIntensity(1.0f);
    return parameters;
  }

  // The output shows the display image: no glare of this image or an earlier one.
  void ExpectOutputIsDisplay(TestPanel& panel, const char* when) {
    const std::vector<float> output = ReadBack(panel, panel.outputTexture);
    const std::vector<float> display = ReadBack(panel, panel.displayTexture);
    ASSERT_EQ(output.size(), display.size()) << when;
    EXPECT_GT(*std::max_element(display.begin(), display.end()), 0.1f) << when << ": the display image is black";
    size_t differences = 0;
    for (size_t i = 0; i < output.size(); ++i) differences += i % 4 != 3 && output[i] != display[i];
    EXPECT_EQ(differences, 0u) << when;
  }

  void ExpectNoFailure(TestPanel& panel, const char* when) {
    const std::vector<std::wstring> lines = LogMessages(panel);
    EXPECT_EQ(Count(lines, L"An exception occurred"), 0u) << when;
    EXPECT_EQ(Count(lines, L"An error occurred"), 0u) << when;
  }
};

TEST_F(GlareLeftOutTest, TheOpenSaysWhyAndARunDoesEveryStageButTheGlare) {
  auto panel = PanelWithoutGlare();
  ASSERT_TRUE(panel);
  ASSERT_EQ(panel->inputTexture.GetWidth(), 128u);
  // Said with the open, right after its own line, before any run.
  {
    const std::vector<std::wstring> opened = LogMessages(*panel);
    ASSERT_GE(opened.size(), 2u);
    EXPECT_NE(opened[opened.size() - 2].find(L"Loaded image"), std::wstring::npos) << opened[opened.size() - 2];
    EXPECT_NE(opened.back().find(kLeftOut), std::wstring::npos) << opened.back();
    EXPECT_EQ(Count(opened, kLeftOut), 1u);
  }
  const size_t before = LogMessages(*panel).size();
  const auto map = std::make_shared<ColorMap>(std::vector<ColorMapStop>{{0, 0, 0, 1}, {1, 1, 0.5f, 1}}, L"warm");
  auto parameters = Parameters();
  parameters->Output()->SelectedColorMap(map);
  ASSERT_TRUE(Process(*panel, parameters));
  EXPECT_TRUE(panel->GetImageDetailsView()) << "no statistics";
  EXPECT_FALSE(panel->lightSourcePositions.empty()) << "no light sources";
  ExpectOutputIsDisplay(*panel, "with a colour map");
  for (const RenderTexture& glare : panel->lightSourceGlareTextures) {
    const std::vector<float> texels = ReadBack(*panel, glare);
    EXPECT_EQ(*std::max_element(texels.begin(), texels.end()), 0.0f) << "a light source has a glare";
  }

  // A contrast change, then a wavelength change and no colour map.
  parameters->Mantiuk06()->ContrastFactor(0.6f);
  ASSERT_TRUE(Process(*panel, parameters));
  parameters->Glare()->WavelengthFrom(420.0f);
  parameters->Output()->SelectedColorMap(nullptr);
  ASSERT_TRUE(Process(*panel, parameters));
  ExpectOutputIsDisplay(*panel, "without a colour map");

  const std::vector<std::wstring> lines = LogMessages(*panel);
  const std::vector<std::wstring> run(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end());
  EXPECT_EQ(Count(run, kLeftOut), 0u) << "said again by a run";
  EXPECT_EQ(Count(run, L"Started computation. Parameters: "), 3u);
  EXPECT_EQ(Count(run, L"Creating glare filter!"), 0u);
  ExpectNoFailure(*panel, "after the runs");

  // The next image's open says it again, its run does not.
  ASSERT_TRUE(Open(*panel, SmallSamplePath()));
  EXPECT_EQ(Count(LogMessages(*panel), kLeftOut), 2u);
  ASSERT_TRUE(Process(*panel, parameters));
  EXPECT_EQ(Count(LogMessages(*panel), kLeftOut), 2u);
}

TEST_F(GlareLeftOutTest, EveryStageSaves) {
  auto panel = PanelWithoutGlare();
  ASSERT_TRUE(panel);
  for (const DisplayOutputId id : {DisplayOutputId::Output, DisplayOutputId::Aperture, DisplayOutputId::Glare,
                                   DisplayOutputId::GlareOverlay, DisplayOutputId::TonemappedImage}) {
    SCOPED_TRACE(static_cast<int>(id));
    auto parameters = Parameters();
    parameters->Output()->DisplayOutput(id);
    ASSERT_TRUE(Process(*panel, parameters));
    const auto chosen = root / "files" / ("saved-" + std::to_string(static_cast<int>(id)) + ".hdr");
    picker->Choose(chosen);
    panel->SaveImage();
    ASSERT_TRUE(panel->saving);
    Await(panel->saving);
    uint32_t width = 0, height = 0;
    const std::vector<float> saved = ReadFloatImage(chosen, &width, &height);
    EXPECT_GT(width, 0u);
    EXPECT_FALSE(saved.empty());
  }
  ExpectNoFailure(*panel, "after the saves");
}

TEST_F(GlareLeftOutTest, HoversAndAnimationsDoNoHarm) {
  auto panel = PanelWithoutGlare();
  ASSERT_TRUE(panel);
  ASSERT_TRUE(Process(*panel, Parameters()));
  ASSERT_FALSE(panel->lightSourcePositions.empty());
  panel->outputParameters.showIntermediateResults = true;

  // Over the first light source, with the glare result shown, then away.
  const auto [x, y] = panel->lightSourcePositions[0][0];
  for (const auto& [px, py] : {std::pair{x * 128.0f, y * 64.0f}, std::pair{-50.0f, -50.0f}}) {
    ui::PointerRoutedEventArgs args(panel.get(), {px, py}, ui::VirtualKeyModifiers::None);
    panel->OnPointer(nullptr, args);
    uitest::ProcessPendingEvents();
    ProcessUiUntil([&] { return panel->deferredOutstanding == 0; });
    ExpectOutputIsDisplay(*panel, "after a hover");
  }

  panel->animationWait = [](unsigned int) {};
  panel->animationRunning = false;
  EXPECT_TRUE(Await(panel->StartAnimationAsync(Parameters())));
  ExpectOutputIsDisplay(*panel, "after the light-source animation");
  EXPECT_TRUE(Await(panel->RunFlickerAnimationAsync(Parameters())));
  ExpectOutputIsDisplay(*panel, "after the pulse");
  EXPECT_TRUE(Await(panel->ShowResultWithGlareAsync(Parameters())));
  ExpectNoFailure(*panel, "after the hovers and animations");
}

}  // namespace
}  // namespace enginetest
