// Pointer interaction on the panel: hiding a light source's glare under the
// pointer, the recomposed glare image against a CPU sum, the read-out and
// circle, the cursor, the glare lens, and how hovers are queued.
#include <gtest/gtest.h>

#include <QCursor>
#include <QImage>
#include <QPixmap>
#include <algorithm>
#include <thread>

#include "Gate.h"
#include "ImageFileHelpers.h"
#include "LockHolder.h"
#include "PanelTestSupport.h"
#include "UiTestApplication.h"
#include "colormaps/ColorMap.h"
#include "platform/ui/CoreCursor.h"

namespace enginetest {
namespace {

using namespace Lumivex;
using ui::VirtualKeyModifiers;

constexpr uint32_t kSize = 16;
constexpr float kIntensity = 0.9f;

std::vector<float> Constant(float r, float g, float b) {
  std::vector<float> texels(kSize * kSize * 4);
  for (size_t t = 0; t < kSize * kSize; ++t) {
    texels[t * 4] = r;
    texels[t * 4 + 1] = g;
    texels[t * 4 + 2] = b;
    texels[t * 4 + 3] = 1.0f;
  }
  return texels;
}

// Deterministic values within 0..maximum.
std::vector<float> Noise(uint32_t seed, float maximum) {
  std::vector<float> texels(kSize * kSize * 4);
  uint32_t state = seed * 2654435761u + 1u;
  for (size_t i = 0; i < texels.size(); ++i) {
    state = state * 1664525u + 1013904223u;
    texels[i] = (i % 4 == 3) ? 1.0f : maximum * static_cast<float>(state >> 8) / static_cast<float>(1u << 24);
  }
  return texels;
}

// The normalised position of pixel (x, y).
std::pair<float, float> Pixel(int x, int y) { return {(x + 0.5f) / kSize, (y + 0.5f) / kSize}; }

class PointerTest : public PanelTest {
 protected:
  // A 16 x 16 image with two light sources at pixels (4, 4) and (12, 12), each
  // with its own glare image; the glare images past them hold a large stale
  // value that no composite may contain.
  void SetUp() override {
    PanelTest::SetUp();
    panel = PanelWithImage(kSize, kSize);
    display = Noise(1, 0.5f);
    FillTexture(*panel, panel->displayTexture, display);
    for (size_t i = 0; i < panel->lightSourceGlareTextures.size(); ++i) {
      glares.push_back(i < 2 ? Noise(10 + static_cast<uint32_t>(i), 0.9f) : Constant(5.0f, 5.0f, 5.0f));
      FillTexture(*panel, panel->lightSourceGlareTextures[i], glares.back());
    }
    FillTexture(*panel, panel->localToneMappedTexture, Constant(0.9f, 0.2f, 0.1f));
    FillTexture(*panel, panel->brightPixelsTexture, Constant(0.0f, 0.7f, 0.0f));
    panel->outputParameters.glareIntensity = kIntensity;
    panel->outputParameters.showIntermediateResults = true;
    panel->outputParameters.gammaCorrection = false;
    panel->lightSourcePositions = {{Pixel(4, 4), Pixel(5, 4)}, {Pixel(12, 12)}};
    panel->lightSourceLuminances = {{7.25f, 8.0f}, {1.5f}};
    panel->lightSourceGlareEnabled = {true, true};
    panel->pointerRadius = 3;
    panel->RecomposeGlare({true, true});
  }

  void TearDown() override {
    panel.reset();
    PanelTest::TearDown();
  }

  // One pointer event, handled as the UI thread's loop gets to it.
  void Hover(float x, float y, VirtualKeyModifiers modifiers = VirtualKeyModifiers::None) {
    ui::PointerRoutedEventArgs args(panel.get(), {x, y}, modifiers);
    panel->OnPointer(nullptr, args);
    EXPECT_TRUE(args.Handled());
    uitest::ProcessPendingEvents();
  }

  // The display image plus the glare of the enabled sources, the sum clamped
  // to 0..1 after each source.
  std::vector<float> ExpectedComposite(const std::vector<bool>& enabled, float intensity = kIntensity) const {
    std::vector<float> out(display.size());
    for (size_t t = 0; t < kSize * kSize; ++t) {
      for (size_t c = 0; c < 3; ++c) {
        float sum = 0.0f;
        for (size_t i = 0; i < enabled.size(); ++i) {
          if (enabled[i]) sum = std::clamp(sum + intensity * glares[i][t * 4 + c], 0.0f, 1.0f);
        }
        out[t * 4 + c] = sum + display[t * 4 + c];
      }
    }
    return out;
  }

  void ExpectRgbNear(const std::vector<float>& actual, const std::vector<float>& expected, const char* what) {
    ASSERT_EQ(actual.size(), expected.size()) << what;
    int mismatches = 0;
    for (size_t i = 0; i < actual.size(); ++i) {
      // Single-precision sums of at most three terms below 2: a few ulps.
      if (i % 4 != 3 && std::abs(actual[i] - expected[i]) > 1e-5f && ++mismatches <= 5) {
        ADD_FAILURE() << what << ": texel " << i / 4 << " channel " << i % 4 << " is " << actual[i] << ", expected "
                      << expected[i];
      }
    }
  }

  std::shared_ptr<ui::CoreCursor> Cursor() const { return ui::CoreWindow::ForUiThread().PointerCursor(); }

  std::unique_ptr<TestPanel> panel;
  std::vector<float> display;
  std::vector<std::vector<float>> glares;
};

TEST_F(PointerTest, RecomposeAddsEnabledSourcesClampedAfterEach) {
  // The composite clamps: the noise of two sources reaches 1.6 together.
  const std::vector<float> both = ExpectedComposite({true, true});
  bool clamped = false;
  for (size_t t = 0; t < kSize * kSize; ++t) {
    clamped |= kIntensity * (glares[0][t * 4] + glares[1][t * 4]) > 1.0f;
  }
  ASSERT_TRUE(clamped) << "the fixture does not exercise the clamp";
  ExpectRgbNear(ReadBack(*panel, panel->outputTexture), both, "both sources");

  for (const std::vector<bool>& flags :
       {std::vector<bool>{false, true}, std::vector<bool>{true, false}, std::vector<bool>{false, false}}) {
    panel->RecomposeGlare(flags);
    ExpectRgbNear(ReadBack(*panel, panel->outputTexture), ExpectedComposite(flags), "some sources");
  }
}

TEST_F(PointerTest, HoverHidesTheSourceShowsReadOutAndComesBack) {
  const uint64_t frames = panel->FrameCount();
  Hover(4.0f, 6.0f);  // pixel (4, 4) is 2 away, (5, 4) further
  EXPECT_EQ(panel->lightSourceGlareEnabled, (std::vector<bool>{false, true}));
  ExpectRgbNear(ReadBack(*panel, panel->outputTexture), ExpectedComposite({false, true}), "source 0 hidden");
  EXPECT_TRUE(ProcessUiUntil([&] { return panel->FrameCount() > frames; })) << "the recomposition was not shown";

  ASSERT_EQ(panel->Children().Size(), 2u);
  const auto circle = std::dynamic_pointer_cast<Markup::Path>(panel->Children().GetAt(0));
  const auto readOut = std::dynamic_pointer_cast<Markup::TextBlock>(panel->Children().GetAt(1));
  ASSERT_TRUE(circle && readOut);
  const auto group = std::dynamic_pointer_cast<Markup::GeometryGroup>(circle->Data());
  ASSERT_TRUE(group);
  ASSERT_EQ(group->Children()->Size(), 1u);
  const auto ellipse = std::dynamic_pointer_cast<Markup::EllipseGeometry>(group->Children()->GetAt(0));
  ASSERT_TRUE(ellipse);
  EXPECT_EQ(ellipse->Center(), (Markup::Point{4.0, 6.0}));
  EXPECT_EQ(ellipse->RadiusX(), 3.0);
  EXPECT_EQ(ellipse->RadiusY(), 3.0);
  const auto stroke = std::dynamic_pointer_cast<Markup::SolidColorBrush>(circle->Stroke());
  ASSERT_TRUE(stroke);
  EXPECT_EQ(stroke->Color(), (Markup::Color{180, 190, 190, 190}));
  EXPECT_EQ(circle->StrokeThickness(), 2.0);
  EXPECT_EQ(readOut->Text(), L"\nGlare 0\nDataVal=7.25");
  const auto foreground = std::dynamic_pointer_cast<Markup::SolidColorBrush>(readOut->Foreground());
  ASSERT_TRUE(foreground);
  EXPECT_EQ(foreground->Color(), Markup::Colors::Gray);
  const auto shift = std::dynamic_pointer_cast<Markup::TranslateTransform>(readOut->RenderTransform());
  ASSERT_TRUE(shift);
  EXPECT_EQ(shift->X(), 4.0);
  EXPECT_EQ(shift->Y(), 6.0);
  ASSERT_TRUE(Cursor());
  EXPECT_EQ(Cursor()->Type(), ui::CoreCursorType::Custom);
  EXPECT_EQ(Cursor()->Id(), 1234u);

  // Off every source: all glare back, nothing drawn over the panel, the arrow.
  Hover(8.0f, 0.0f);
  EXPECT_EQ(panel->lightSourceGlareEnabled, (std::vector<bool>{true, true}));
  ExpectRgbNear(ReadBack(*panel, panel->outputTexture), ExpectedComposite({true, true}), "all sources again");
  EXPECT_EQ(panel->Children().Size(), 0u);
  EXPECT_EQ(Cursor()->Type(), ui::CoreCursorType::Arrow);
  EXPECT_EQ(Cursor()->Id(), 0u);

  // With the result without glare shown the flags change, nothing is recomposed.
  panel->glareShown = false;
  Hover(12.0f, 12.0f);
  EXPECT_EQ(panel->lightSourceGlareEnabled, (std::vector<bool>{true, false}));
  ExpectRgbNear(ReadBack(*panel, panel->outputTexture), ExpectedComposite({true, true}), "not recomposed");
  EXPECT_EQ(panel->Children().Size(), 2u);

  // Flags that stay as they were re-present the result shown, here the display image.
  const uint64_t before = panel->FrameCount();
  Hover(12.0f, 11.0f);
  ASSERT_TRUE(ProcessUiUntil([&] { return panel->FrameCount() > before; }));
  const QImage frame = panel->Frame();
  ASSERT_EQ(frame.size(), QSize(kSize, kSize));
  for (int y = 0; y < static_cast<int>(kSize); y += 5) {
    for (int x = 0; x < static_cast<int>(kSize); x += 3) {
      // Gamma correction is off: the texel's bytes, rounded either way.
      const QRgb pixel = frame.pixel(x, y);
      const size_t at = (static_cast<size_t>(y) * kSize + x) * 4;
      EXPECT_NEAR(qRed(pixel), display[at] * 255.0f, 1.0f) << x << ", " << y;
      EXPECT_NEAR(qGreen(pixel), display[at + 1] * 255.0f, 1.0f) << x << ", " << y;
      EXPECT_NEAR(qBlue(pixel), display[at + 2] * 255.0f, 1.0f) << x << ", " << y;
    }
  }
}

TEST_F(PointerTest, ReadOutNamesTheNearestOfTwoSources) {
  panel->pointerRadius = 12;
  Hover(10.0f, 10.0f);  // (12, 12) is nearer than (4, 4)
  EXPECT_EQ(panel->lightSourceGlareEnabled, (std::vector<bool>{false, false}));
  ASSERT_EQ(panel->Children().Size(), 2u);
  const auto readOut = std::dynamic_pointer_cast<Markup::TextBlock>(panel->Children().GetAt(1));
  ASSERT_TRUE(readOut);
  EXPECT_EQ(readOut->Text(), L"\nGlare 1\nDataVal=1.50");
}

// On an image wider than tall, sources off the diagonal: each coordinate of
// the pointer meets its own axis and its own side of the image.
TEST_F(PointerTest, HoverMeetsEachSourceOnItsOwnAxis) {
  constexpr float kWidth = 24.0f, kHeight = 10.0f;
  panel = PanelWithImage(24, 10);
  panel->lightSourcePositions = {{{13.5f / kWidth, 2.5f / kHeight}}, {{2.5f / kWidth, 9.5f / kHeight}}};
  panel->lightSourceLuminances = {{3.0f}, {4.0f}};
  panel->lightSourceGlareEnabled = {true, true};
  panel->pointerRadius = 3;
  Hover(13.0f, 3.0f);  // one below source 0's pixel (13, 2)
  EXPECT_EQ(panel->lightSourceGlareEnabled, (std::vector<bool>{false, true}));
  Hover(9.0f, 2.0f);  // the mirror of source 1's pixel (2, 9): no source within 3
  EXPECT_EQ(panel->lightSourceGlareEnabled, (std::vector<bool>{true, true}));
  Hover(3.0f, 8.0f);
  EXPECT_EQ(panel->lightSourceGlareEnabled, (std::vector<bool>{true, false}));
}

// Texel (x, y) of an RGBA readback.
std::array<float, 3> Rgb(const std::vector<float>& texels, int x, int y) {
  const size_t at = (static_cast<size_t>(y) * kSize + x) * 4;
  return {texels[at], texels[at + 1], texels[at + 2]};
}

TEST_F(PointerTest, LensShowsItsImageInsideTheCircle) {
  struct Case {
    const char* name;
    VirtualKeyModifiers modifiers;
    float x, y;
    std::array<float, 3> inside;
    bool glareShown;  // the result around the lens: with glare, or the display image
  };
  const Case cases[] = {
      {"Control anywhere: the local tone mapping", VirtualKeyModifiers::Control, 8.0f, 8.0f, {0.9f, 0.2f, 0.1f}, true},
      {"Shift over a source: the bright pixels", VirtualKeyModifiers::Shift, 12.0f, 11.0f, {0.0f, 0.7f, 0.0f}, true},
      {"Control, the result without glare shown", VirtualKeyModifiers::Control, 8.0f, 8.0f, {0.9f, 0.2f, 0.1f}, false},
  };
  panel->pointerRadius = 4;
  for (const Case& c : cases) {
    panel->glareShown = c.glareShown;
    const uint64_t frames = panel->FrameCount();
    Hover(c.x, c.y, c.modifiers);
    EXPECT_TRUE(ProcessUiUntil([&] { return panel->FrameCount() > frames; })) << c.name;
    const std::vector<float> lens = ReadBack(*panel, panel->pingPongTextures[1]);
    const std::vector<float> around = ReadBack(*panel, c.glareShown ? panel->outputTexture : panel->displayTexture);
    for (int y = 0; y < static_cast<int>(kSize); ++y) {
      for (int x = 0; x < static_cast<int>(kSize); ++x) {
        // Texel centres well inside or well outside the circle; the edge is the shader's.
        const float d = std::hypot(x + 0.5f - c.x, y + 0.5f - c.y);
        if (d < 2.5f) {
          EXPECT_EQ(Rgb(lens, x, y), c.inside) << c.name << " at " << x << ", " << y;
        } else if (d > 5.5f) {
          EXPECT_EQ(Rgb(lens, x, y), Rgb(around, x, y)) << c.name << " at " << x << ", " << y;
        }
      }
    }
    EXPECT_EQ(Cursor()->Type(), ui::CoreCursorType::Custom) << c.name;
    EXPECT_EQ(panel->Children().Size(), 0u) << c.name;
  }

  // Shift away from every source draws no lens: the current result is shown again.
  panel->glareShown = true;
  Hover(0.0f, 15.0f);
  FillTexture(*panel, panel->pingPongTextures[1], Constant(0.3f, 0.3f, 0.3f));
  Hover(0.0f, 14.0f, VirtualKeyModifiers::Shift);
  EXPECT_EQ(Rgb(ReadBack(*panel, panel->pingPongTextures[1]), 8, 8), (std::array<float, 3>{0.3f, 0.3f, 0.3f}));
  EXPECT_EQ(Cursor()->Type(), ui::CoreCursorType::Arrow);
}

TEST_F(PointerTest, LensThroughTheSelectedColorMap) {
  // The lens source's luminance is 2, beyond the map's top: the last stop.
  FillTexture(*panel, panel->localToneMappedTexture, Constant(2.0f, 2.0f, 2.0f));
  const ColorMapStop red{1.0f, 0.0f, 0.0f, 1.0f}, blue{0.0f, 0.0f, 1.0f, 1.0f};
  panel->outputParameters.selectedColorMap = std::make_shared<ColorMap>(std::vector<ColorMapStop>{red, blue}, L"rb");
  for (const bool reversed : {false, true}) {
    panel->outputParameters.colorMapReversed = reversed;
    Hover(8.0f, 8.0f, VirtualKeyModifiers::Control);
    const std::array<float, 3> expected =
        reversed ? std::array<float, 3>{1.0f, 0.0f, 0.0f} : std::array<float, 3>{0.0f, 0.0f, 1.0f};
    EXPECT_EQ(Rgb(ReadBack(*panel, panel->pingPongTextures[1]), 8, 8), expected) << "reversed " << reversed;
  }
}

TEST_F(PointerTest, FailedLensDrawIsLoggedAndPresentsNothing) {
  panel->textureOperations.glareLensParameterBuffer.Reset();
  const uint64_t before = panel->FrameCount();
  Hover(8.0f, 8.0f);  // a plain hover presents, so presenting works
  ASSERT_TRUE(ProcessUiUntil([&] { return panel->FrameCount() > before; }));
  const uint64_t frames = panel->FrameCount();
  Hover(8.0f, 8.0f, VirtualKeyModifiers::Control);
  const std::vector<std::wstring> log = LogMessages(*panel);
  EXPECT_EQ(log.back(), L"GlareLensRender Failed!");
  uitest::ProcessPendingEvents();
  EXPECT_EQ(panel->FrameCount(), frames);
}

TEST_F(PointerTest, FailureStaysInsideTheHandlerAndKeepsTheDisplay) {
  Hover(4.0f, 6.0f);
  ASSERT_EQ(panel->Children().Size(), 2u);
  const auto before = panel->Children().GetAt(0);
  panel->lightSourceLuminances = {{}, {1.5f}};  // the deciding position of source 0 has no luminance
  Hover(4.0f, 5.0f);
  EXPECT_NE(LogMessages(*panel).back().find(L"Pointer interaction. An exception occurred"), std::wstring::npos);
  ASSERT_EQ(panel->Children().Size(), 2u);
  EXPECT_EQ(panel->Children().GetAt(0), before);
  // The next good event is handled as usual.
  panel->lightSourceLuminances = {{7.25f, 8.0f}, {1.5f}};
  Hover(8.0f, 0.0f);
  EXPECT_EQ(panel->Children().Size(), 0u);
}

TEST_F(PointerTest, EventsDuringARunQueueOneHoverWithTheNewestPosition) {
  uitest::ProcessPendingEvents();
  const uint64_t frames = panel->FrameCount();
  // A stage holds the panel lock while pointer events keep arriving: none of
  // them waits for it.
  std::atomic<bool> held{false}, release{false};
  std::thread stage([&] {
    concurrency::critical_section::scoped_lock lock(panel->criticalSection);
    held = true;
    while (!release) std::this_thread::yield();
  });
  while (!held) std::this_thread::yield();
  for (int i = 0; i < 100; ++i) {
    ui::PointerRoutedEventArgs args(panel.get(), {0.0f, static_cast<float>(i % 10)}, VirtualKeyModifiers::None);
    panel->OnPointer(nullptr, args);
  }
  ui::PointerRoutedEventArgs last(panel.get(), {12.0f, 13.0f}, VirtualKeyModifiers::None);
  panel->OnPointer(nullptr, last);
  release = true;
  stage.join();
  uitest::ProcessPendingEvents();
  uitest::ProcessPendingEvents();

  // One hover, at the newest position: source 1 hidden, one recomposition shown.
  EXPECT_EQ(panel->lightSourceGlareEnabled, (std::vector<bool>{true, false}));
  ASSERT_EQ(panel->Children().Size(), 2u);
  const auto readOut = std::dynamic_pointer_cast<Markup::TextBlock>(panel->Children().GetAt(1));
  const auto shift = std::dynamic_pointer_cast<Markup::TranslateTransform>(readOut->RenderTransform());
  EXPECT_EQ(shift->Y(), 13.0);
  ProcessUiUntil([&] { return panel->FrameCount() > frames; });
  EXPECT_EQ(panel->FrameCount(), frames + 1);
}

TEST_F(PointerTest, AHoverThatWaitsForTheLockRecomposesWithTheIntensityAskedForBeforeIt) {
  uitest::ProcessPendingEvents();
  // The run the request starts is held back, so that the hover's own turn at
  // the lock is all that can apply the request.
  testsupport::Gate runStart;
  panel->runStartGate = runStart.Waiter();
  constexpr float kAsked = 0.4f;
  auto asked = MakeParameters();
  asked->Output()->GlareIntensity(kAsked);
  ProcessingOperation run;
  {
    testsupport::LockHolder stage(panel->criticalSection);
    run = panel->ProcessAsync(asked);
    ui::PointerRoutedEventArgs args(panel.get(), {4.0f, 6.0f}, VirtualKeyModifiers::None);
    panel->OnPointer(nullptr, args);
    uitest::ProcessPendingEvents();
    EXPECT_TRUE(stage.Held()) << "the hover waited for the lock";
  }
  ASSERT_TRUE(ProcessUiUntil([&] { return panel->Children().Size() == 2u; })) << "the hover did not land";
  ExpectRgbNear(ReadBack(*panel, panel->outputTexture), ExpectedComposite({false, true}, kAsked),
                "source 0 hidden, the intensity asked for");
  runStart.Open();
  Await(run);
}

// Each light source adds its glare to the sum the one before left in a
// ping-pong texture, and the panel lock is free between two sources. A hover
// there that would draw through those textures waits until the last source
// is done, then draws with the new glare images.
TEST_F(PointerTest, AHoverBetweenTwoLightSourcesWaitsForTheirSum) {
  uitest::ProcessPendingEvents();
  const std::vector<float> toneMapped = Noise(3, 0.5f);
  FillTexture(*panel, panel->toneMappedTexture, toneMapped);
  // One pixel each, at the sources' positions.
  std::vector<std::vector<float>> masks(2, std::vector<float>(kSize * kSize * 4, 0.0f));
  std::fill_n(&masks[0][(4 * kSize + 4) * 4], 4, 1.0f);
  std::fill_n(&masks[1][(12 * kSize + 12) * 4], 4, 1.0f);
  struct Case {
    const char* name;
    float x, y;
    VirtualKeyModifiers modifiers;
  };
  for (const Case& c : {Case{"a recomposition hiding source 0", 4.0f, 6.0f, VirtualKeyModifiers::None},
                        Case{"a lens", 8.0f, 0.0f, VirtualKeyModifiers::Control}}) {
    SCOPED_TRACE(c.name);
    {
      concurrency::critical_section::scoped_lock lock(panel->criticalSection);
      panel->glareParameters.wavelengthFrom = 380.0f;
      panel->glareParameters.wavelengthTo = 770.0f;
      panel->changes.Raise(Lumivex::kBlobThresholdChanged);
      panel->lightSourceGlareEnabled = {true, true};
    }
    int sources = 0;
    panel->lightSourceGate = [&] {
      if (++sources == 2) Hover(c.x, c.y, c.modifiers);
    };
    Lumivex::UpdateProgress progress;
    panel->RenderLightSourceMasks(Lumivex::ProgressReporter([](const Lumivex::UpdateProgress&) {}), progress, masks,
                                  kSize, kSize, false);
    panel->lightSourceGate = nullptr;

    // The sum, before the hover's turn: the tone-mapped image plus each
    // source's glare times the intensity.
    for (size_t i = 0; i < 2; ++i) glares[i] = ReadBack(*panel, panel->lightSourceGlareTextures[i]);
    std::vector<float> sum(toneMapped.size());
    for (size_t i = 0; i < sum.size(); ++i) sum[i] = toneMapped[i] + kIntensity * (glares[0][i] + glares[1][i]);
    ExpectRgbNear(ReadBack(*panel, panel->outputTexture), sum, "the sum of the sources");

    // The held-back hover is queued on the UI thread, and the lock is free.
    uitest::ProcessPendingEvents();
    uitest::ProcessPendingEvents();
    if (c.modifiers == VirtualKeyModifiers::None) {
      EXPECT_EQ(panel->Children().Size(), 2u) << "the hover did not land";
      EXPECT_EQ(panel->lightSourceGlareEnabled, (std::vector<bool>{false, true}));
      ExpectRgbNear(ReadBack(*panel, panel->outputTexture), ExpectedComposite({false, true}),
                    "source 0 hidden, with its new glare");
    } else {
      EXPECT_EQ(Rgb(ReadBack(*panel, panel->pingPongTextures[1]), 8, 0), (std::array<float, 3>{0.9f, 0.2f, 0.1f}))
          << "the lens did not land";
    }
  }
}

// The read-out, circle and cursor belong to the image they were made over: a
// new one clears them, and until its run finds light sources the old ones are
// not hovered. A failed open keeps the image, and its hover with it.
TEST_F(PointerTest, ANewImageClearsTheHoverOfThePrevious) {
  Hover(4.0f, 6.0f);
  ASSERT_EQ(panel->Children().Size(), 2u);
  ASSERT_EQ(Cursor()->Type(), ui::CoreCursorType::Custom);

  EXPECT_FALSE(Open(*panel, root / "files" / "missing.hdr"));
  EXPECT_EQ(panel->Children().Size(), 2u);
  EXPECT_EQ(Cursor()->Type(), ui::CoreCursorType::Custom);

  const auto next = root / "files" / "next.hdr";
  WriteFloatImage(next, kSize, kSize, Gradient(kSize, kSize, 2.0f));
  ASSERT_TRUE(Open(*panel, next));
  EXPECT_EQ(panel->Children().Size(), 0u);
  EXPECT_EQ(Cursor()->Type(), ui::CoreCursorType::Arrow);
  Hover(4.0f, 6.0f);
  EXPECT_EQ(panel->Children().Size(), 0u) << "a light source of the previous image was hovered";
  EXPECT_EQ(Cursor()->Type(), ui::CoreCursorType::Arrow);
}

TEST_F(PointerTest, NoImageMeansArrowAndNothingDrawn) {
  auto fresh = MakeReadyPanel();
  ui::PointerRoutedEventArgs args(fresh.get(), {3.0f, 3.0f}, VirtualKeyModifiers::None);
  fresh->OnPointer(nullptr, args);
  uitest::ProcessPendingEvents();
  EXPECT_TRUE(args.Handled());
  EXPECT_EQ(Cursor()->Type(), ui::CoreCursorType::Arrow);
  EXPECT_EQ(fresh->FrameCount(), 0u);
  EXPECT_EQ(LogMessages(*fresh).size(), 2u) << "nothing but the start-up lines";
}

TEST(PointerCursorResourceTest, TheCursorOverALightSourceIsAPackageImage) {
  uitest::EnsureApplication();
  const QCursor cursor = ui::CoreCursor(ui::CoreCursorType::Custom, 1234).ToQCursor();
  EXPECT_EQ(cursor.shape(), Qt::BitmapCursor);
  EXPECT_EQ(cursor.pixmap().size(), QSize(17, 17));
  EXPECT_EQ(cursor.hotSpot(), QPoint(8, 8));
}

}  // namespace
}  // namespace enginetest
