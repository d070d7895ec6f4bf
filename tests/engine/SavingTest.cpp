// Saving the displayed stage: the stage table, the conversion, the picker's
// choices and the round trip through the written file.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "ImageFileHelpers.h"
#include "PanelTestSupport.h"
#include "platform/pickers/ScriptedFilePicker.h"

namespace enginetest {
namespace {

using namespace Lumivex;
using Windows::Storage::Pickers::FileTypeChoice;
using Windows::Storage::Pickers::PickerLocationId;

class SavingTest : public PickerPanelTest {
 protected:
  // A panel showing a 16 x 8 gradient, processed once.
  std::unique_ptr<TestPanel> PanelWithGradient(const std::wstring& name, std::shared_ptr<ParametersView> parameters) {
    auto panel = MakeReadyPanel();
    source = root / "files" / name;
    WriteFloatImage(source, 16, 8, Gradient(16, 8, 4.0f));
    EXPECT_TRUE(Open(*panel, source));
    EXPECT_TRUE(Process(*panel, parameters));
    return panel;
  }

  // Saves and runs the UI loop until the whole chain has ended, its log line included.
  void Save(TestPanel& panel) {
    const size_t asked = picker->SaveRequests().size();
    panel.SaveImage();
    ASSERT_TRUE(panel.saving);
    Await(panel.saving);
    EXPECT_GT(picker->SaveRequests().size(), asked) << "no picker was shown";
  }

  std::filesystem::path source;
};

TEST_F(SavingTest, WithoutAnImageNothingHappens) {
  auto panel = MakeReadyPanel();
  const size_t lines = LogMessages(*panel).size();
  panel->SaveImage();
  ProcessUiUntil([] { return true; });
  EXPECT_FALSE(panel->saving) << "a save chain was started";
  EXPECT_TRUE(picker->SaveRequests().empty());
  EXPECT_EQ(LogMessages(*panel).size(), lines);
}

TEST_F(SavingTest, StageTableSuggestedNamesAndPickerChoices) {
  auto panel = PanelWithGradient(L"scene.night.hdr", MakeParameters());
  struct Case {
    int32_t id;
    const wchar_t* name;
    uint32_t width, height;  // of the saved texture
  };
  // 16 x 8: glare side c = 16, aperture side d = 16.
  const Case cases[] = {
      {128, L"scene.night_blob-mask", 16, 8},
      {129, L"scene.night_bright-pixels", 16, 8},
      {130, L"scene.night_aperture", 16, 16},
      {131, L"scene.night_glare", 16, 16},
      {132, L"scene.night_glare-overlay", 16, 8},
      {133, L"scene.night_tone-mapped", 16, 8},
      {-1, L"scene.night", 16, 8},
      {-2, L"scene.night", 16, 8},
      {0, L"scene.night", 16, 8},
      {57, L"scene.night", 16, 8},
  };
  const size_t lines = LogMessages(*panel).size();
  for (const Case& c : cases) {
    panel->outputParameters.displayOutput = c.id;
    picker->Cancel();
    Save(*panel);
    ASSERT_FALSE(picker->SaveRequests().empty());
    EXPECT_EQ(picker->SaveRequests().back().suggestedFileName, c.name) << c.id;
    EXPECT_EQ(panel->saveTexture.GetWidth(), c.width) << c.id;
    EXPECT_EQ(panel->saveTexture.GetHeight(), c.height) << c.id;
  }
  // A dismissed picker logs nothing.
  EXPECT_EQ(LogMessages(*panel).size(), lines);
  const auto request = picker->SaveRequests().back();
  EXPECT_EQ(request.startLocation, PickerLocationId::PicturesLibrary);
  const std::vector<FileTypeChoice> expected = {
      {L"Joint Photographic Experts Group", {L".jpg", L".jpeg"}},
      {L"Bitmap", {L".bmp"}},
      {L"Portable Network Graphic", {L".png"}},
      {L"Tagged Image File Format", {L".tif", L".tiff"}},
      {L"Windows Media Photo", {L".wdp", L".hdp", L".jxr"}},
      {L"HDR", {L".hdr", L".rgbe", L".pic", L".xyze"}},
  };
  EXPECT_EQ(request.fileTypeChoices, expected);
}

TEST_F(SavingTest, AnImageWithoutANameSuggestsScreenshot) {
  auto panel = PanelWithGradient(L".hdr", MakeParameters());
  picker->Cancel();
  Save(*panel);
  ASSERT_FALSE(picker->SaveRequests().empty());
  EXPECT_EQ(picker->SaveRequests().back().suggestedFileName, L"screenshot");
}

TEST_F(SavingTest, RadianceRoundTripKeepsTheInputWithinRgbePrecision) {
  auto parameters = MakeParameters();
  parameters->Output()->GammaCorrection(true);  // the input stage is then copied as it is
  auto panel = PanelWithGradient(L"gradient.hdr", parameters);
  const auto chosen = root / "files" / "saved.HDR";
  picker->Choose(chosen);
  const size_t lines = LogMessages(*panel).size();
  Save(*panel);
  ASSERT_TRUE(std::filesystem::exists(chosen));
  EXPECT_EQ(LogMessages(*panel).size(), lines);
  EXPECT_TRUE(TemporaryFiles().empty()) << "the written file stays in the temporary folder";

  uint32_t width = 0, height = 0, sourceWidth = 0, sourceHeight = 0;
  const std::vector<float> saved = ReadFloatImage(chosen, &width, &height);
  const std::vector<float> original = ReadFloatImage(source, &sourceWidth, &sourceHeight);
  ASSERT_EQ(width, 16u);
  ASSERT_EQ(height, 8u);
  ASSERT_EQ(saved.size(), original.size());
  for (size_t i = 0; i < saved.size(); i += 4) {
    // RGBE shares one exponent: each channel is exact to 1/256 of the pixel's largest channel,
    // and the saved pixels went through RGBE twice.
    const float largest = std::max({original[i], original[i + 1], original[i + 2]});
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(saved[i + c], original[i + c], largest / 128.0f) << i / 4 << " " << c;
  }
}

float SrgbByte(float linear) {
  if (!(linear > 0.0f)) return 0.0f;
  if (linear >= 1.0f) return 255.0f;
  const float encoded = linear <= 0.0031308f ? 12.92f * linear : 1.055f * std::pow(linear, 1.0f / 2.4f) - 0.055f;
  return encoded * 255.0f;
}

TEST_F(SavingTest, PngOfTheInputWithoutGammaCorrectionIsGammaDrawnThenSrgbEncoded) {
  auto panel = PanelWithGradient(L"gradient.hdr", MakeParameters());  // gamma correction off
  const auto chosen = root / "files" / "saved.PNG";                   // the type's case is ignored
  picker->Choose(chosen);
  Save(*panel);
  ASSERT_TRUE(std::filesystem::exists(chosen));
  std::ifstream file(chosen, std::ios::binary);
  char magic[4] = {};
  file.read(magic, 4);
  EXPECT_EQ(std::string(magic + 1, 3), "PNG");

  uint32_t width = 0, height = 0, sourceWidth = 0, sourceHeight = 0;
  const std::vector<float> saved = ReadFloatImage(chosen, &width, &height);
  const std::vector<float> original = ReadFloatImage(source, &sourceWidth, &sourceHeight);
  ASSERT_EQ(saved.size(), original.size());
  for (size_t i = 0; i < saved.size(); i += 4) {
    for (int c = 0; c < 3; ++c) {
      // The gamma draw raises to 2.2; the writer's sRGB curve and its byte
      // rounding allow one step either way.
      const float expected = SrgbByte(std::pow(original[i + c], 2.2f));
      EXPECT_NEAR(saved[i + c] * 255.0f, expected, 1.01f) << i / 4 << " " << c;
    }
  }
}

TEST_F(SavingTest, ATypeNoWriterKnowsIsLoggedOnce) {
  auto panel = PanelWithGradient(L"gradient.hdr", MakeParameters());
  const auto chosen = root / "files" / "saved.xyz";
  picker->Choose(chosen);
  const size_t lines = LogMessages(*panel).size();
  Save(*panel);
  const std::vector<std::wstring> log = LogMessages(*panel);
  ASSERT_EQ(log.size(), lines + 1);
  EXPECT_EQ(log.back(), L"An error occurred while trying to save an image");
  EXPECT_FALSE(std::filesystem::exists(chosen));
}

TEST_F(SavingTest, AFailedFinalMoveIsLoggedAndLeavesNoTemporaryFile) {
  auto panel = PanelWithGradient(L"gradient.hdr", MakeParameters());
  struct Case {
    const char* name;
    std::filesystem::path chosen;
  };
  const Case cases[] = {
      {"a folder has the chosen name", root / "files" / "folder.png"},
      {"the chosen folder is gone", root / "files" / "gone" / "saved.png"},
  };
  std::filesystem::create_directory(cases[0].chosen);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    picker->Choose(c.chosen);
    const size_t lines = LogMessages(*panel).size();
    Save(*panel);
    const std::vector<std::wstring> log = LogMessages(*panel);
    ASSERT_EQ(log.size(), lines + 1);
    EXPECT_EQ(log.back(), L"An error occurred while trying to save an image");
    EXPECT_TRUE(TemporaryFiles().empty()) << "the written file stays in the temporary folder";
  }
  EXPECT_TRUE(std::filesystem::is_directory(cases[0].chosen));
  EXPECT_TRUE(std::filesystem::is_empty(cases[0].chosen));
}

TEST_F(SavingTest, AFailedRecreationOfTheSaveTextureDoesNotStick) {
  auto panel = PanelWithGradient(L"gradient.hdr", MakeParameters());
  panel->outputParameters.displayOutput = static_cast<int32_t>(DisplayOutputId::Aperture);  // 16 x 16
  {
    // A re-creation at the aperture's size that fails (here for want of a device).
    concurrency::critical_section::scoped_lock lock(panel->criticalSection);
    ASSERT_TRUE(FAILED(
        panel->saveTexture.Create(nullptr, 16, 16, DXGI_FORMAT_R32G32B32A32_FLOAT, DXGI_FORMAT_D24_UNORM_S8_UINT)));
  }
  const auto chosen = root / "files" / "aperture.hdr";
  picker->Choose(chosen);
  const size_t lines = LogMessages(*panel).size();
  Save(*panel);
  EXPECT_EQ(LogMessages(*panel).size(), lines) << "the save failed";
  ASSERT_TRUE(std::filesystem::exists(chosen));
  uint32_t width = 0, height = 0;
  ReadFloatImage(chosen, &width, &height);
  EXPECT_EQ(width, 16u);
  EXPECT_EQ(height, 16u);
}

TEST_F(SavingTest, ConversionTableOfTheGammaSettings) {
  auto panel = PanelWithGradient(L"gradient.hdr", MakeParameters());
  // Grey ramps in the output and the tone-mapped stage; a Radiance file keeps
  // the drawn values linear.
  std::vector<float> ramp(16 * 8 * 4, 1.0f);
  for (size_t i = 0; i < ramp.size(); i += 4) std::fill_n(&ramp[i], 3, 0.1f + 0.05f * static_cast<float>(i / 4 % 16));
  FillTexture(*panel, panel->outputTexture, ramp);
  FillTexture(*panel, panel->toneMappedTexture, ramp);
  struct Case {
    bool inverse, gamma;
    DisplayOutputId id;
    float exponent;
  };
  const Case cases[] = {
      {true, true, DisplayOutputId::Output, 2.2f * 2.2f},   {true, false, DisplayOutputId::Output, 2.2f},
      {false, true, DisplayOutputId::Output, 1.0f},         {false, false, DisplayOutputId::Output, 2.2f},
      {true, true, DisplayOutputId::TonemappedImage, 1.0f}, {true, false, DisplayOutputId::TonemappedImage, 2.2f},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "inverse " << c.inverse << ", gamma " << c.gamma << ", stage "
                                      << static_cast<int>(c.id));
    panel->outputParameters.inverseOutputGamma = c.inverse;
    panel->outputParameters.gammaCorrection = c.gamma;
    panel->outputParameters.displayOutput = static_cast<int32_t>(c.id);
    const auto chosen = root / "files" / ("conversion" + std::to_string(index++) + ".hdr");
    picker->Choose(chosen);
    Save(*panel);
    uint32_t width = 0, height = 0;
    const std::vector<float> saved = ReadFloatImage(chosen, &width, &height);
    ASSERT_EQ(saved.size(), ramp.size());
    for (size_t i = 0; i < saved.size(); i += 4) {
      const float expected = std::pow(ramp[i], c.exponent);
      // A grey RGBE pixel is exact to 1/256 of its value, rounded once.
      ASSERT_NEAR(saved[i], expected, expected / 128.0f) << "pixel " << i / 4;
    }
  }
}

TEST_F(SavingTest, ATemporaryPathOverTheLengthLimitIsRefused) {
  auto panel = PanelWithGradient(L"gradient.hdr", MakeParameters());
  // The file is written as the temporary folder, a separator and the chosen
  // name: 259 characters are the most the platform takes.
  const size_t room = 259 - TemporaryFolder().string().size() - 1;
  ASSERT_LT(room, 250u) << "the name would exceed the file system's own limit";
  for (const size_t length : {room, room + 1}) {
    SCOPED_TRACE(length);
    const std::string name = std::string(length - 4, 'n') + ".hdr";
    const auto chosen = root / "files" / name;
    picker->Choose(chosen);
    const size_t lines = LogMessages(*panel).size();
    Save(*panel);
    const std::vector<std::wstring> log = LogMessages(*panel);
    EXPECT_TRUE(TemporaryFiles().empty()) << "a file stays in the temporary folder";
    if (length == room) {
      EXPECT_EQ(log.size(), lines);
      EXPECT_TRUE(std::filesystem::exists(chosen));
    } else {
      ASSERT_EQ(log.size(), lines + 1);
      EXPECT_EQ(log.back(), L"An error occurred while trying to save an image");
      EXPECT_FALSE(std::filesystem::exists(chosen));
    }
  }
}

}  // namespace
}  // namespace enginetest
