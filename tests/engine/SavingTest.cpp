// Saving the displayed stage: the stage table, the conversion, the picker's
// choices and the round trip through the written file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <fstream>

#include "Gate.h"
#include "ImageFileHelpers.h"
#include "PanelTestSupport.h"
#include "platform/pickers/ScriptedFilePicker.h"
#include "platform/storage/FileWriting.h"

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

  // Saves into a Radiance file of that name and reads it back.
  std::vector<float> SaveAndReadRadiance(TestPanel& panel, const std::string& name, uint32_t* width, uint32_t* height) {
    const auto chosen = root / "files" / (name + ".hdr");
    picker->Choose(chosen);
    Save(panel);
    return ReadFloatImage(chosen, width, height);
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

TEST_F(SavingTest, EveryOfferedTypeWritesItsOwnContainerWithTheImage) {
  // Unequal channels below 1, so that 8-bit containers keep them unclipped;
  // with gamma correction on, the input is copied as it is.
  auto parameters = MakeParameters();
  parameters->Output()->GammaCorrection(true);
  parameters->Output()->DisplayOutput(DisplayOutputId::Input);
  auto panel = MakeReadyPanel();
  source = root / "files" / "typed.hdr";
  WriteFloatImage(source, 16, 8, Gradient(16, 8, 0.9f));
  ASSERT_TRUE(Open(*panel, source));
  ASSERT_TRUE(Process(*panel, parameters));
  uint32_t sourceWidth = 0, sourceHeight = 0;
  const std::vector<float> original = ReadFloatImage(source, &sourceWidth, &sourceHeight);

  enum class Pixels { Radiance, Bytes, LossyBytes };
  struct Case {
    const char* type;
    std::vector<std::string> signatures;  // any one of them starts the file
    Pixels pixels;
  };
  const std::vector<std::string> tiff = {std::string("II*\0", 4), std::string("MM\0*", 4)};
  const Case cases[] = {
      {".jpg", {"\xFF\xD8\xFF"}, Pixels::LossyBytes},
      {".jpeg", {"\xFF\xD8\xFF"}, Pixels::LossyBytes},
      {".bmp", {"BM"}, Pixels::Bytes},
      {".png", {"\x89PNG\r\n\x1A\n"}, Pixels::Bytes},
      {".tif", tiff, Pixels::Bytes},
      {".tiff", tiff, Pixels::Bytes},
      {".wdp", {"II\xBC"}, Pixels::Bytes},
      {".hdp", {"II\xBC"}, Pixels::Bytes},
      {".jxr", {"II\xBC"}, Pixels::Bytes},
      {".hdr", {"#?"}, Pixels::Radiance},
      {".rgbe", {"#?"}, Pixels::Radiance},
      {".pic", {"#?"}, Pixels::Radiance},
      {".xyze", {"#?"}, Pixels::Radiance},
  };
  // The table covers every type the picker offers.
  panel->outputParameters.displayOutput = static_cast<int32_t>(DisplayOutputId::Input);
  picker->Cancel();
  Save(*panel);
  std::vector<std::string> offered;
  const auto requests = picker->SaveRequests();
  for (const FileTypeChoice& choice : requests.back().fileTypeChoices) {
    for (const std::wstring& type : choice.extensions) offered.emplace_back(type.begin(), type.end());
  }
  std::vector<std::string> tabled;
  for (const Case& c : cases) tabled.emplace_back(c.type);
  EXPECT_EQ(tabled, offered);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    const auto chosen = root / "files" / (std::string("typed") + c.type);
    picker->Choose(chosen);
    const size_t lines = LogMessages(*panel).size();
    Save(*panel);
    EXPECT_EQ(LogMessages(*panel).size(), lines) << "the save failed";
    ASSERT_TRUE(std::filesystem::exists(chosen));
    std::ifstream file(chosen, std::ios::binary);
    std::string head(16, '\0');
    file.read(head.data(), static_cast<std::streamsize>(head.size()));
    bool signed_ = false;
    for (const std::string& signature : c.signatures) signed_ |= head.compare(0, signature.size(), signature) == 0;
    EXPECT_TRUE(signed_) << "leading bytes of another container";

    uint32_t width = 0, height = 0;
    const std::vector<float> saved = ReadFloatImage(chosen, &width, &height);
    ASSERT_EQ(width, 16u);
    ASSERT_EQ(height, 8u);
    ASSERT_EQ(saved.size(), original.size());
    double means[3][2] = {};  // [channel][saved, expected] in bytes
    for (size_t i = 0; i < saved.size(); i += 4) {
      const float largest = std::max({original[i], original[i + 1], original[i + 2]});
      for (int ch = 0; ch < 3; ++ch) {
        if (c.pixels == Pixels::Radiance) {
          // RGBE: 1/256 of the pixel's largest channel, and the source file went through it too.
          ASSERT_NEAR(saved[i + ch], original[i + ch], largest / 128.0f) << "pixel " << i / 4 << ", " << ch;
          continue;
        }
        means[ch][0] += saved[i + ch] * 255.0f / (saved.size() / 4);
        means[ch][1] += SrgbByte(original[i + ch]) / (saved.size() / 4);
        // Lossless bytes: the writer's rounding, one step either way.
        if (c.pixels == Pixels::Bytes) {
          ASSERT_NEAR(saved[i + ch] * 255.0f, SrgbByte(original[i + ch]), 1.01f) << "pixel " << i / 4 << ", " << ch;
        }
      }
    }
    // JPEG's halved chroma moves single pixels of so small an image by 20
    // steps, but keeps each channel's mean within a few.
    if (c.pixels == Pixels::LossyBytes) {
      for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(means[ch][0], means[ch][1], 3.0) << "channel " << ch;
    }
  }
}

// A stage texture's texels as floats, with its channel count: the blob mask
// is bytes, the aperture one float, the rest four.
std::vector<float> StageTexels(TestPanel& panel, const RenderTexture& texture, size_t& channels) {
  DirectX::ScratchImage scratch;
  {
    concurrency::critical_section::scoped_lock lock(panel.criticalSection);
    EXPECT_EQ(DirectX::CaptureTexture(panel.device.Get(), panel.context.Get(), texture.GetTexture(), scratch), S_OK);
  }
  const DirectX::Image* image = scratch.GetImage(0, 0, 0);
  if (!image) return {};
  std::vector<float> texels;
  channels = image->format == DXGI_FORMAT_R32G32B32A32_FLOAT ? 4 : 1;
  for (size_t y = 0; y < image->height; ++y) {
    const uint8_t* row = image->pixels + y * image->rowPitch;
    for (size_t x = 0; x < image->width * channels; ++x) {
      if (image->format == DXGI_FORMAT_R8_UNORM) {
        texels.push_back(row[x] / 255.0f);
      } else if (image->format == DXGI_FORMAT_R32_FLOAT || image->format == DXGI_FORMAT_R32G32B32A32_FLOAT) {
        texels.push_back(reinterpret_cast<const float*>(row)[x]);
      } else {
        ADD_FAILURE() << "unexpected format " << image->format;
        return {};
      }
    }
  }
  return texels;
}

TEST_F(SavingTest, EachStageSavesItsOwnTexture) {
  auto parameters = MakeParameters();
  parameters->Output()->GammaCorrection(true);  // a plain copy of the stage
  auto panel = PanelWithGradient(L"stages.hdr", parameters);
  // Each colour stage gets its own ramp, unequal per channel; the scalar
  // stages (blob mask, aperture) keep what the run made.
  struct Fill {
    RenderTexture TestPanel::*texture;
    float offset;
  };
  const Fill fills[] = {
      {&TestPanel::inputTexture, 0.0f},        {&TestPanel::outputTexture, 0.05f},
      {&TestPanel::toneMappedTexture, 0.1f},   {&TestPanel::localToneMappedTexture, 0.15f},
      {&TestPanel::brightPixelsTexture, 0.2f}, {&TestPanel::convolvedGlareTexture, 0.25f},
      {&TestPanel::glareTexture, 0.3f},
  };
  for (const Fill& f : fills) {
    const RenderTexture& texture = (*panel).*f.texture;
    std::vector<float> ramp(size_t{texture.GetWidth()} * texture.GetHeight() * 4, 1.0f);
    for (size_t i = 0; i < ramp.size(); i += 4) {
      const float x = static_cast<float>(i / 4 % texture.GetWidth());
      for (int ch = 0; ch < 3; ++ch) ramp[i + ch] = f.offset + 0.02f * x + 0.1f * ch;
    }
    FillTexture(*panel, texture, ramp);
  }
  panel->outputParameters.glareIntensity = 1.5f;
  struct Case {
    DisplayOutputId id;
    RenderTexture TestPanel::*texture;
    float factor;
  };
  const Case cases[] = {
      {DisplayOutputId::BlobMask, &TestPanel::blobMaskTexture, 1.0f},
      {DisplayOutputId::Overlay, &TestPanel::brightPixelsTexture, 1.0f},
      {DisplayOutputId::Aperture, &TestPanel::apertureTexture, 1.0f},
      {DisplayOutputId::Glare, &TestPanel::glareTexture, 1.0f},
      {DisplayOutputId::GlareOverlay, &TestPanel::convolvedGlareTexture, 1.5f},
      {DisplayOutputId::TonemappedImage, &TestPanel::toneMappedTexture, 1.0f},
      {DisplayOutputId::Input, &TestPanel::inputTexture, 1.0f},
      {DisplayOutputId::Output, &TestPanel::outputTexture, 1.0f},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.id));
    const RenderTexture& texture = (*panel).*c.texture;
    size_t channels = 0;
    const std::vector<float> stage = StageTexels(*panel, texture, channels);
    const size_t texels = size_t{texture.GetWidth()} * texture.GetHeight();
    ASSERT_EQ(stage.size(), texels * channels);
    panel->outputParameters.displayOutput = static_cast<int32_t>(c.id);
    uint32_t width = 0, height = 0;
    const std::vector<float> saved = SaveAndReadRadiance(*panel, "stage" + std::to_string(index++), &width, &height);
    ASSERT_EQ(width, texture.GetWidth());
    ASSERT_EQ(height, texture.GetHeight());
    for (size_t t = 0; t < texels; ++t) {
      float expected[3];
      for (int ch = 0; ch < 3; ++ch) expected[ch] = c.factor * stage[t * channels + (channels == 1 ? 0 : ch)];
      const float largest = std::max({expected[0], expected[1], expected[2]});
      for (int ch = 0; ch < 3; ++ch) {
        // RGBE: 1/256 of the pixel's largest channel, rounded once.
        ASSERT_NEAR(saved[t * 4 + ch], expected[ch], largest / 128.0f + 1e-6f) << "texel " << t << ", " << ch;
      }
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
  // The next save to a place that takes it writes the image.
  const auto chosen = root / "files" / "after.hdr";
  picker->Choose(chosen);
  const size_t lines = LogMessages(*panel).size();
  Save(*panel);
  EXPECT_EQ(LogMessages(*panel).size(), lines) << "the save after the failed ones failed";
  uint32_t width = 0, height = 0;
  EXPECT_FALSE(ReadFloatImage(chosen, &width, &height).empty());
  EXPECT_EQ(width, 16u);
  EXPECT_EQ(height, 8u);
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
    uint32_t width = 0, height = 0;
    const std::vector<float> saved =
        SaveAndReadRadiance(*panel, "conversion" + std::to_string(index++), &width, &height);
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

// A disk that fills up or fails while the file is written: the chosen file
// stays as it was, nothing stays in the temporary folder, and the log says so.
TEST_F(SavingTest, AWriteThatDoesNotReachTheDiskLeavesTheChosenFileAsItWas) {
  auto panel = PanelWithGradient(L"gradient.hdr", MakeParameters());
  using Windows::Storage::WriteFault;
  struct Case {
    const char* type;
    WriteFault fault;
  };
  // 16 bytes fit no file of the 16 x 8 image, not even a header.
  const WriteFault full{16, ENOSPC, 0, 0};
  const Case cases[] = {
      {".jpg", full},
      {".bmp", full},
      {".png", full},
      {".tif", full},
      {".jxr", full},
      {".hdr", full},
      {".tga", full},
      {".dds", full},
      {".png", {SIZE_MAX, 0, EIO, 0}},
      {".jpg", {SIZE_MAX, 0, 0, EIO}},
      {".hdr", {0, EIO, 0, 0}},
  };
  std::string kept(3000, '\0');
  for (size_t i = 0; i < kept.size(); ++i) kept[i] = static_cast<char>(i * 31 + 7);
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(index) + " " + c.type);
    const auto chosen = root / "files" / ("keep" + std::to_string(index++) + c.type);
    WriteBytes(chosen, kept);
    picker->Choose(chosen);
    const size_t lines = LogMessages(*panel).size();
    Windows::Storage::SetWriteFaultForTesting(c.fault);
    Save(*panel);
    Windows::Storage::SetWriteFaultForTesting(std::nullopt);
    EXPECT_EQ(ReadBytes(chosen), kept) << "the chosen file was changed";
    EXPECT_TRUE(TemporaryFiles().empty()) << "the written file stays in the temporary folder";
    const std::vector<std::wstring> log = LogMessages(*panel);
    ASSERT_EQ(log.size(), lines + 1);
    EXPECT_EQ(log.back(), L"An error occurred while trying to save an image");
  }
  // The same save with room on the disk replaces the file.
  const auto chosen = root / "files" / "keep.png";
  picker->Choose(chosen);
  Save(*panel);
  EXPECT_NE(ReadBytes(chosen), kept);
}

// A save over the user's file keeps what that file was: a private file stays
// private, a link stays a link to the file that gets the image, and a file
// with two names shows the image under both.
TEST_F(SavingTest, ASaveKeepsTheModeTheLinksAndTheNamesOfTheChosenFile) {
  auto panel = PanelWithGradient(L"gradient.hdr", MakeParameters());
  const auto files = root / "files";
  auto expectImage = [](const std::filesystem::path& path) {
    uint32_t width = 0, height = 0;
    EXPECT_FALSE(ReadFloatImage(path, &width, &height).empty()) << path;
    EXPECT_EQ(width, 16u) << path;
    EXPECT_EQ(height, 8u) << path;
  };
  WriteBytes(files / "private.hdr", "old");
  ASSERT_EQ(::chmod((files / "private.hdr").c_str(), 0600), 0);
  std::filesystem::create_directory(files / "real");
  WriteBytes(files / "real" / "linked.hdr", "old");
  std::filesystem::create_symlink("real/linked.hdr", files / "link.hdr");
  WriteBytes(files / "first.hdr", "old");
  std::filesystem::create_hard_link(files / "first.hdr", files / "second.hdr");
  for (const char* name : {"private.hdr", "link.hdr", "first.hdr"}) {
    SCOPED_TRACE(name);
    picker->Choose(files / name);
    const size_t lines = LogMessages(*panel).size();
    Save(*panel);
    EXPECT_EQ(LogMessages(*panel).size(), lines) << "the save failed";
  }
  struct stat st {};
  ASSERT_EQ(::stat((files / "private.hdr").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u) << "others may read the image now";
  expectImage(files / "private.hdr");
  EXPECT_TRUE(std::filesystem::is_symlink(files / "link.hdr"));
  expectImage(files / "real" / "linked.hdr");
  expectImage(files / "second.hdr");
  EXPECT_TRUE(std::filesystem::equivalent(files / "first.hdr", files / "second.hdr"));
  EXPECT_TRUE(TemporaryFiles().empty());
}

// Two saves of one name into two folders, the second made while the first is
// still being written: each writes its own temporary file and gets its own image.
TEST_F(SavingTest, TwoSavesOfOneNameIntoTwoFoldersKeepToThemselves) {
  auto panel = PanelWithGradient(L"gradient.hdr", MakeParameters());
  std::atomic<bool> held{false};
  testsupport::Gate gate;
  Windows::Storage::SetWriteGateForTesting([&held, wait = gate.Waiter()](const std::filesystem::path&) {
    if (!held.exchange(true)) wait();
  });
  struct GateReset {
    ~GateReset() { Windows::Storage::SetWriteGateForTesting({}); }
  } gateReset;
  const auto first = root / "files" / "one" / "shot.hdr";
  const auto second = root / "files" / "two" / "shot.hdr";
  std::filesystem::create_directories(first.parent_path());
  std::filesystem::create_directories(second.parent_path());

  // The first save holds once its file is written: a 16 x 16 aperture.
  panel->outputParameters.displayOutput = static_cast<int32_t>(DisplayOutputId::Aperture);
  picker->Choose(first);
  panel->SaveImage();
  const auto firstSave = panel->saving;
  ASSERT_TRUE(ProcessUiUntil([&] { return held.load(); }));
  // The second, of the 16 x 8 input, runs through while the first waits.
  panel->outputParameters.displayOutput = static_cast<int32_t>(DisplayOutputId::Input);
  picker->Choose(second);
  const size_t lines = LogMessages(*panel).size();
  Save(*panel);
  gate.Open();
  Await(firstSave);
  EXPECT_EQ(LogMessages(*panel).size(), lines) << "a save failed";
  uint32_t width = 0, height = 0;
  ReadFloatImage(first, &width, &height);
  EXPECT_EQ(width, 16u);
  EXPECT_EQ(height, 16u) << "the first save holds the second's image";
  width = height = 0;
  ReadFloatImage(second, &width, &height);
  EXPECT_EQ(width, 16u);
  EXPECT_EQ(height, 8u);
  EXPECT_TRUE(TemporaryFiles().empty());
}

}  // namespace
}  // namespace enginetest
