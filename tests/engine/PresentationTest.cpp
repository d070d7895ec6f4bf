// Which texture each stage id shows, the square stages, and the gamma rule,
// read back from the presented frame.
#include <gtest/gtest.h>

#include <QImage>
#include <cmath>
#include <tuple>

#include "ImageFileHelpers.h"
#include "PanelTestSupport.h"
#include "platform/d3d11/Testing.h"

namespace enginetest {
namespace {

using namespace Lumivex;

class PresentationTest : public PanelTest {
 protected:
  // A processed 16 x 8 image on a 32 x 16 swap chain, every stage texture
  // filled with its own value v as (v, kGreen v, kBlue v).
  std::unique_ptr<TestPanel> PanelWithStages() {
    auto panel = MakeReadyPanel();
    const auto file = root / "files" / "image.hdr";
    WriteFloatImage(file, 16, 8, Gradient(16, 8, 1.0f));
    EXPECT_TRUE(Open(*panel, file));
    EXPECT_TRUE(Process(*panel, MakeParameters()));
    panel->RaiseSize(32.0f, 16.0f);
    // The size is applied on a worker: wait for its end, not only for the swap chain.
    EXPECT_TRUE(
        ProcessUiUntil([&] { return panel->AttachedSwapChain() != nullptr && panel->deferredOutstanding == 0; }));
    concurrency::critical_section::scoped_lock lock(panel->criticalSection);
    const std::pair<RenderTexture*, float> fills[] = {
        {&panel->outputTexture, 0.1f},   {&panel->inputTexture, 0.2f},          {&panel->toneMappedTexture, 0.3f},
        {&panel->blobMaskTexture, 0.4f}, {&panel->brightPixelsTexture, 0.5f},   {&panel->apertureTexture, 0.6f},
        {&panel->glareTexture, 0.7f},    {&panel->convolvedGlareTexture, 0.2f}, {&panel->displayTexture, 0.8f},
    };
    for (const auto& [texture, value] : fills) {
      RenderTexture constant;
      const float texel[4] = {value, kGreen * value, kBlue * value, 1.0f};
      const D3D11_SUBRESOURCE_DATA data{texel, 16, 16};
      EXPECT_EQ(constant.Create(panel->device.Get(), 1, 1, DXGI_FORMAT_R32G32B32A32_FLOAT, DXGI_FORMAT_UNKNOWN, &data),
                S_OK);
      EXPECT_EQ(panel->textureOperations.DrawTexture(panel->context.Get(), *texture, constant), S_OK);
    }
    return panel;
  }

  // The presented frame's pixel at (x, y).
  QRgb FramePixel(TestPanel& panel, uint64_t framesBefore, int x, int y) {
    EXPECT_TRUE(ProcessUiUntil([&] { return panel.FrameCount() > framesBefore; }));
    const QImage frame = panel.Frame();
    EXPECT_EQ(frame.width(), 32);
    EXPECT_EQ(frame.height(), 16);
    return frame.pixel(x, y);
  }
  int FrameRed(TestPanel& panel, uint64_t framesBefore, int x, int y) {
    return qRed(FramePixel(panel, framesBefore, x, y));
  }

  static constexpr float kGreen = 0.75f;
  static constexpr float kBlue = 0.5f;
};

int Byte(float value) { return static_cast<int>(std::lround(std::min(std::max(value, 0.0f), 1.0f) * 255.0f)); }

TEST_F(PresentationTest, EachStageIdShowsItsTexture) {
  auto panel = PanelWithStages();
  panel->outputParameters.glareIntensity = 2.0f;
  struct Case {
    int32_t id;
    float inside;   // red at (4, 4): inside the top-left square of the square stages
    float outside;  // red at (28, 12)
    bool scalar;    // a one-channel stage, shown grey
  };
  const Case cases[] = {
      {-2, 0.1f, 0.1f, false},  {-1, 0.2f, 0.2f, false},  {0, 0.1f, 0.1f, false},   {5, 0.1f, 0.1f, false},
      {134, 0.1f, 0.1f, false}, {128, 0.4f, 0.4f, true},  {129, 0.5f, 0.5f, false}, {130, 0.6f, 0.0f, true},
      {131, 0.7f, 0.0f, false}, {132, 0.4f, 0.4f, false}, {133, 0.3f, 0.3f, false},
  };
  for (const Case& c : cases) {
    panel->outputParameters.displayOutput = c.id;
    const float green = c.scalar ? 1.0f : kGreen;
    const float blue = c.scalar ? 1.0f : kBlue;
    for (const auto& [x, y, red] : {std::tuple{4, 4, c.inside}, std::tuple{28, 12, c.outside}}) {
      const uint64_t frames = panel->FrameCount();
      panel->Render();
      const QRgb pixel = FramePixel(*panel, frames, x, y);
      EXPECT_NEAR(qRed(pixel), Byte(red), 1) << c.id << " at " << x << ", " << y;
      EXPECT_NEAR(qGreen(pixel), Byte(green * red), 1) << c.id << " at " << x << ", " << y;
      EXPECT_NEAR(qBlue(pixel), Byte(blue * red), 1) << c.id << " at " << x << ", " << y;
    }
  }
}

TEST_F(PresentationTest, GammaRuleAndTheInverseGammaOfTheOutput) {
  auto panel = PanelWithStages();
  struct Case {
    bool gamma, inverse;
    int32_t id;
    float value;
    float exponent;
  };
  const Case cases[] = {
      {false, false, -1, 0.2f, 1.0f},    {false, true, -2, 0.1f, 1.0f}, {true, false, -1, 0.2f, 1 / 2.2f},
      {true, false, -2, 0.1f, 1 / 2.2f}, {true, true, -2, 0.1f, 2.2f},  {true, true, -1, 0.2f, 1 / 2.2f},
      {true, true, 133, 0.3f, 1 / 2.2f},
  };
  for (const Case& c : cases) {
    panel->outputParameters.gammaCorrection = c.gamma;
    panel->outputParameters.inverseOutputGamma = c.inverse;
    panel->outputParameters.displayOutput = c.id;
    const uint64_t frames = panel->FrameCount();
    panel->Render();
    EXPECT_NEAR(FrameRed(*panel, frames, 10, 6), Byte(std::pow(c.value, c.exponent)), 1)
        << c.gamma << c.inverse << " " << c.id;
  }
  // The show-result requests present the display and the output; with
  // intermediate results off they present nothing but still switch.
  panel->outputParameters.gammaCorrection = false;
  panel->outputParameters.showIntermediateResults = true;
  uint64_t frames = panel->FrameCount();
  EXPECT_TRUE(Await(panel->ShowResultWithoutGlareAsync(MakeParameters())));
  EXPECT_NEAR(FrameRed(*panel, frames, 10, 6), Byte(0.8f), 1);
  EXPECT_FALSE(panel->glareShown);
  frames = panel->FrameCount();
  EXPECT_TRUE(Await(panel->ShowResultWithGlareAsync(MakeParameters())));
  EXPECT_NEAR(FrameRed(*panel, frames, 10, 6), Byte(0.1f), 1);
  EXPECT_TRUE(panel->glareShown);
  panel->outputParameters.showIntermediateResults = false;
  frames = panel->FrameCount();
  EXPECT_TRUE(Await(panel->ShowResultWithoutGlareAsync(MakeParameters())));
  ProcessUiUntil([] { return true; });
  EXPECT_EQ(panel->FrameCount(), frames);
  EXPECT_FALSE(panel->glareShown);
}

// A first run over a new image, in which every stage works: with intermediate
// results off the only frame it presents is its result at the end.
TEST_F(PresentationTest, ARunPresentsItsStagesOnlyWithIntermediateResults) {
  for (const bool show : {false, true}) {
    SCOPED_TRACE(show ? "shown" : "not shown");
    auto panel = PanelWithImage(16, 8);
    auto parameters = MakeParameters();
    parameters->Output()->ShowIntermediateResults(show);
    const uint64_t frames = panel->FrameCount();
    ASSERT_TRUE(Process(*panel, parameters));
    // Presents hand their frame over before they return, so the count is final.
    if (show) {
      EXPECT_GT(panel->FrameCount() - frames, 1u);
    } else {
      EXPECT_EQ(panel->FrameCount() - frames, 1u);
    }
  }
}

TEST_F(PresentationTest, AFailedShowResultIsLoggedAndTheNextOneShows) {
  auto panel = PanelWithStages();
  panel->outputParameters.gammaCorrection = false;
  panel->outputParameters.showIntermediateResults = true;
  for (const bool withGlare : {false, true}) {
    SCOPED_TRACE(withGlare ? "with glare" : "without glare");
    const size_t lines = LogMessages(*panel).size();
    d3d11test::InjectSwapChainFailure(DXGI_ERROR_INVALID_CALL);
    const auto failed = withGlare ? panel->ShowResultWithGlareAsync(MakeParameters())
                                  : panel->ShowResultWithoutGlareAsync(MakeParameters());
    EXPECT_TRUE(Await(failed));
    const std::vector<std::wstring> log = LogMessages(*panel);
    ASSERT_EQ(log.size(), lines + 1);
    EXPECT_EQ(log.back(), L"Show result with glares. An exception occurred");
    EXPECT_EQ(panel->glareShown, withGlare);
    // The lock was released on that path: the same request now shows its image.
    const uint64_t frames = panel->FrameCount();
    EXPECT_TRUE(Await(withGlare ? panel->ShowResultWithGlareAsync(MakeParameters())
                                : panel->ShowResultWithoutGlareAsync(MakeParameters())));
    EXPECT_NEAR(FrameRed(*panel, frames, 10, 6), Byte(withGlare ? 0.1f : 0.8f), 1);
    EXPECT_EQ(LogMessages(*panel).size(), lines + 1);
  }
}

}  // namespace
}  // namespace enginetest
