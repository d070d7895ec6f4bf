// The two glare animations with a recording presenter and a sleeper that
// does not sleep: the frames they present, their weights, their waits, the
// lock released while waiting, and how they end.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "Gate.h"
#include "PanelTestSupport.h"
#include "UiTestApplication.h"

namespace enginetest {
namespace {

using namespace Lumivex;

constexpr uint32_t kWidth = 8;
constexpr uint32_t kHeight = 2;
constexpr float kDisplay = 0.1f;
constexpr float kGlare = 0.5f;  // in the column of its light source
constexpr float kIntensity = 0.5f;
constexpr float kBrightGlare = 0.6f;
constexpr size_t kLightSources = 3;

std::vector<float> Columns(const std::function<float(uint32_t)>& value) {
  std::vector<float> texels(kWidth * kHeight * 4);
  for (uint32_t y = 0; y < kHeight; ++y) {
    for (uint32_t x = 0; x < kWidth; ++x) {
      for (int c = 0; c < 3; ++c) texels[(y * kWidth + x) * 4 + c] = value(x);
      texels[(y * kWidth + x) * 4 + 3] = 1.0f;
    }
  }
  return texels;
}

// What the animation did, in order: a wait (its milliseconds, and whether the
// panel lock was free), or a present (which texture, the red of each column).
struct Step {
  bool wait = false;
  unsigned int milliseconds = 0;
  bool lockFree = false;
  std::string texture;
  std::vector<float> red;
};

class AnimationTest : public PanelTest {
 protected:
  // Eight glare images, each bright in its own column; three light sources,
  // so the last five hold stale glare of an earlier image.
  void SetUp() override {
    PanelTest::SetUp();
    Prepare();
  }

  // A new panel as above, with the recording waits and presenter.
  void Prepare() {
    panel = PanelWithImage(kWidth, kHeight);
    FillTexture(*panel, panel->displayTexture, Columns([](uint32_t) { return kDisplay; }));
    for (size_t i = 0; i < panel->lightSourceGlareTextures.size(); ++i) {
      FillTexture(*panel, panel->lightSourceGlareTextures[i],
                  Columns([i](uint32_t x) { return x == i ? kGlare : 0.0f; }));
    }
    FillTexture(*panel, panel->convolvedGlareTexture, Columns([](uint32_t) { return kBrightGlare; }));
    panel->lightSourcePositions.assign(kLightSources, {{0.5f, 0.5f}});
    panel->outputParameters.glareIntensity = kIntensity;
    panel->animationWait = [this](unsigned int milliseconds) {
      const bool lockFree = panel->criticalSection.try_lock();
      if (lockFree) panel->criticalSection.unlock();
      Record({true, milliseconds, lockFree, {}, {}});
      if (onWait) onWait(Steps().size());
    };
    panel->animationPresenter = [this](const IRenderTexture& texture) {
      // The presenter runs under the panel lock, so the read-back needs none.
      const std::vector<float> texels =
          panel->textureOperations.ReadBackTexture(panel->device.Get(), panel->context.Get(), texture);
      Step step;
      // The composite is the animation's own, none of the panel's textures.
      const bool pingPong = &texture == &panel->pingPongTextures[0] || &texture == &panel->pingPongTextures[1];
      step.texture = &texture == &panel->outputTexture           ? "output"
                     : &texture == &panel->animationFrameTexture ? "frame"
                     : pingPong                                  ? "ping-pong"
                                                                 : "composite";
      for (uint32_t x = 0; x < kWidth; ++x) step.red.push_back(texels[x * 4]);
      Record(step);
      if (onPresent) onPresent(Steps().size());
    };
  }

  void TearDown() override {
    panel.reset();
    PanelTest::TearDown();
  }

  void Record(const Step& step) {
    std::lock_guard guard(mutex);
    steps.push_back(step);
  }
  std::vector<Step> Steps() {
    std::lock_guard guard(mutex);
    return steps;
  }

  // The composite: the display plus the glare of the current light sources only.
  static std::vector<float> Composite() {
    std::vector<float> red;
    for (uint32_t x = 0; x < kWidth; ++x) red.push_back(kDisplay + (x < kLightSources ? kIntensity * kGlare : 0.0f));
    return red;
  }

  static void ExpectPresent(const Step& step, const std::string& texture, const std::vector<float>& red,
                            const std::string& where) {
    EXPECT_FALSE(step.wait) << where;
    EXPECT_EQ(step.texture, texture) << where;
    ASSERT_EQ(step.red.size(), red.size()) << where;
    // One or two single-precision multiply-adds of values below 1.
    for (size_t x = 0; x < red.size(); ++x) EXPECT_NEAR(step.red[x], red[x], 1e-6f) << where << " column " << x;
  }

  static void ExpectWait(const Step& step, unsigned int milliseconds, const std::string& where) {
    EXPECT_TRUE(step.wait) << where;
    EXPECT_EQ(step.milliseconds, milliseconds) << where;
    EXPECT_TRUE(step.lockFree) << where << ": the panel lock is held during the wait";
  }

  // Everything the highlight animation presents but its last frame.
  static void ExpectHighlights(const std::vector<Step>& s) {
    const std::vector<float> c = Composite();
    ASSERT_EQ(s.size(), 1 + kLightSources * (7 * 2 + 2) + 2);
    size_t at = 0;
    ExpectPresent(s[at++], "output", c, "composite");
    for (size_t source = 0; source < kLightSources; ++source) {
      for (int i = 0; i < 7; ++i) {
        const std::string where = "source " + std::to_string(source) + " frame " + std::to_string(i);
        ExpectWait(s[at++], 33, where);
        std::vector<float> frame = c;
        frame[source] += static_cast<float>(i) * (1.0f / 28.0f) * kGlare;
        ExpectPresent(s[at++], "frame", frame, where);
      }
      ExpectWait(s[at++], 400, "hold " + std::to_string(source));
      ExpectPresent(s[at++], "composite", c, "after source " + std::to_string(source));
    }
    ExpectWait(s[at++], 33, "final wait");
  }

  std::unique_ptr<TestPanel> panel;
  std::function<void(size_t steps)> onWait;
  std::function<void(size_t steps)> onPresent;
  std::mutex mutex;
  std::vector<Step> steps;
};

TEST_F(AnimationTest, LightSourcesAreHighlightedInTurn) {
  // What the ping-pong textures hold at the first wait, just after the composite.
  std::vector<std::vector<float>> pingPongs;
  onWait = [&](size_t) {
    if (!pingPongs.empty()) return;
    for (const RenderTexture& texture : panel->pingPongTextures) pingPongs.push_back(ReadBack(*panel, texture));
  };
  ProgressLog progress;
  auto op = panel->StartAnimationAsync(MakeParameters());
  progress.Attach(op);
  EXPECT_TRUE(Await(op));

  const std::vector<Step> s = Steps();
  ASSERT_NO_FATAL_FAILURE(ExpectHighlights(s));
  ExpectPresent(s.back(), "output", Composite(), "final frame");
  // Both hold the composite, not one of the partial sums that led to it.
  ASSERT_EQ(pingPongs.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    Step pingPong;
    pingPong.texture = "ping-pong";
    for (uint32_t x = 0; x < kWidth; ++x) pingPong.red.push_back(pingPongs[i][x * 4]);
    ExpectPresent(pingPong, "ping-pong", Composite(), "ping-pong " + std::to_string(i));
  }
  ASSERT_FALSE(progress.Reports().empty());
  EXPECT_EQ(progress.Reports().front().Status, L"StatusIdleString");
}

// Rising half-cycles weigh the bright pixels' glare 0, 0.1/3, 0.2/3; falling
// ones 0.1, 0.2/3, 0.1/3.
std::vector<float> PulseFrame(float weight) {
  std::vector<float> red = {};
  for (uint32_t x = 0; x < kWidth; ++x) {
    red.push_back(kDisplay + (x < kLightSources ? kIntensity * kGlare : 0.0f) + weight * kBrightGlare);
  }
  return red;
}

TEST_F(AnimationTest, PulseStartedWithTheFlagOffDrawsOneHalfCycle) {
  panel->SetAnimationRunning(false);
  EXPECT_TRUE(Await(panel->RunFlickerAnimationAsync(MakeParameters())));
  const std::vector<Step> s = Steps();
  ASSERT_EQ(s.size(), 1u + 3 * 2 + 1);
  ExpectPresent(s[0], "output", Composite(), "composite");
  const float rising[] = {0.0f, 0.1f / 3.0f, 0.2f / 3.0f};
  for (int j = 0; j < 3; ++j) {
    ExpectPresent(s[1 + 2 * j], "frame", PulseFrame(rising[j]), "frame " + std::to_string(j));
    ExpectWait(s[2 + 2 * j], 16, "wait " + std::to_string(j));
  }
  ExpectPresent(s[7], "output", Composite(), "last frame");
}

TEST_F(AnimationTest, PulseAlternatesUntilTheFlagFalls) {
  panel->SetAnimationRunning(true);
  // Cleared during the second half-cycle, which still runs to its end.
  int waits = 0;
  onWait = [&](size_t) {
    if (++waits == 4) panel->SetAnimationRunning(false);
  };
  EXPECT_TRUE(Await(panel->RunFlickerAnimationAsync(MakeParameters())));
  const std::vector<Step> s = Steps();
  ASSERT_EQ(s.size(), 1u + 6 * 2 + 1);
  const float weights[] = {0.0f, 0.1f / 3.0f, 0.2f / 3.0f, 0.1f, 0.2f / 3.0f, 0.1f / 3.0f};
  for (int f = 0; f < 6; ++f) {
    ExpectPresent(s[1 + 2 * f], "frame", PulseFrame(weights[f]), "frame " + std::to_string(f));
    ExpectWait(s[2 + 2 * f], 16, "wait " + std::to_string(f));
  }
  ExpectPresent(s[13], "output", Composite(), "last frame");
}

// A hover in the first wait hides every source's glare, which recomposes
// through the ping-pong textures, and then draws a lens through them: the
// frames after it are still drawn from the composite. The last frame shows
// the output, which the hover recomposed.
TEST_F(AnimationTest, AHoverDuringAWaitLeavesTheFramesAlone) {
  panel->lightSourceLuminances.assign(kLightSources, {1.0f});
  panel->outputParameters.showIntermediateResults = true;
  panel->SetAnimationRunning(false);
  for (const bool pulse : {false, true}) {
    SCOPED_TRACE(pulse ? "pulse" : "highlight");
    {
      std::lock_guard guard(mutex);
      steps.clear();
    }
    panel->lightSourceGlareEnabled.assign(kLightSources, true);
    testsupport::Gate hovered;
    std::atomic<bool> waiting{false};
    onWait = [&waiting, wait = hovered.Waiter()](size_t) {
      if (!waiting.exchange(true)) wait();
    };
    auto op = pulse ? panel->RunFlickerAnimationAsync(MakeParameters()) : panel->StartAnimationAsync(MakeParameters());
    ASSERT_TRUE(ProcessUiUntil([&] { return waiting.load(); }));
    for (const auto modifiers : {ui::VirtualKeyModifiers::None, ui::VirtualKeyModifiers::Control}) {
      ui::PointerRoutedEventArgs args(panel.get(), {4.0f, 1.0f}, modifiers);
      panel->OnPointer(nullptr, args);
      uitest::ProcessPendingEvents();
    }
    EXPECT_EQ(panel->lightSourceGlareEnabled, std::vector<bool>(kLightSources, false)) << "the hover did not land";
    hovered.Open();
    EXPECT_TRUE(Await(op));
    onWait = nullptr;

    const std::vector<Step> s = Steps();
    if (pulse) {
      ASSERT_EQ(s.size(), 1u + 3 * 2 + 1);
      const float rising[] = {0.0f, 0.1f / 3.0f, 0.2f / 3.0f};
      for (int j = 0; j < 3; ++j) {
        ExpectPresent(s[1 + 2 * j], "frame", PulseFrame(rising[j]), "frame " + std::to_string(j));
      }
    } else {
      ASSERT_NO_FATAL_FAILURE(ExpectHighlights(s));
    }
  }
}

TEST_F(AnimationTest, FailedFrameIsLoggedAndEndsTheAnimation) {
  onPresent = [](size_t count) {
    if (count == 3) throw HResultError(E_FAIL, "draw failed");
  };
  EXPECT_TRUE(Await(panel->StartAnimationAsync(MakeParameters())));
  EXPECT_EQ(Steps().size(), 3u);
  EXPECT_EQ(LogMessages(*panel).back(), L"Started Animation. An exception occurred");
}

TEST_F(AnimationTest, WithoutAnImageNothingIsDrawn) {
  auto fresh = MakeReadyPanel();
  for (const bool pulse : {false, true}) {
    ProgressLog progress;
    auto op = pulse ? fresh->RunFlickerAnimationAsync(MakeParameters()) : fresh->StartAnimationAsync(MakeParameters());
    progress.Attach(op);
    EXPECT_FALSE(Await(op));
    ProcessUiUntil([&] { return !progress.Reports().empty(); });
    ASSERT_EQ(progress.Reports().size(), 1u);
    EXPECT_EQ(progress.Reports()[0].Status, L"StatusIdleString");
  }
  EXPECT_EQ(fresh->FrameCount(), 0u);
}

TEST_F(AnimationTest, ThePanelsOwnPresenterShowsFramesOnlyWithIntermediateResults) {
  // The swap chain's frames themselves: the highlight presents the composite,
  // 7 frames and the composite again per source and a last frame; a single
  // pulse half-cycle presents the composite, 3 frames and a last frame.
  panel->animationPresenter = nullptr;
  constexpr uint64_t kPresents = (1 + kLightSources * (7 + 1) + 1) + (1 + 3 + 1);
  for (const bool show : {false, true}) {
    SCOPED_TRACE(show ? "intermediate results on" : "intermediate results off");
    panel->outputParameters.showIntermediateResults = show;
    const uint64_t frames = panel->FrameCount();
    EXPECT_TRUE(Await(panel->StartAnimationAsync(MakeParameters())));
    panel->SetAnimationRunning(false);
    EXPECT_TRUE(Await(panel->RunFlickerAnimationAsync(MakeParameters())));
    EXPECT_EQ(panel->FrameCount() - frames, show ? kPresents : 0u);
    EXPECT_EQ(LogMessages(*panel).back().find(L"An exception"), std::wstring::npos);
  }
}

TEST_F(AnimationTest, DestroyingThePanelEndsARunningPulse) {
  // The panel's own presenter, and waits that take no time.
  panel->animationPresenter = nullptr;
  panel->outputParameters.showIntermediateResults = true;
  std::atomic<int> waits{0};
  panel->animationWait = [&](unsigned int) { ++waits; };
  panel->SetAnimationRunning(true);
  auto op = panel->RunFlickerAnimationAsync(MakeParameters());
  ASSERT_TRUE(ProcessUiUntil([&] { return waits > 6; })) << "the pulse did not run";
  panel.reset();  // returns only once the pulse has ended
  EXPECT_TRUE(ProcessUiUntil([&] { return op.Status() != Windows::Foundation::AsyncStatus::Started; }));
  EXPECT_TRUE(op.GetResults());
}

// A close made while an animation waits presents nothing more: neither the
// next frame nor the last one that restores the composite.
TEST_F(AnimationTest, AClosePresentsNoFrameAfterIt) {
  struct Case {
    const char* name;
    bool pulse;
    int closeAtWait;
  };
  const Case cases[] = {
      {"highlight, before its first frame", false, 1},
      {"highlight, before its last frame", false, static_cast<int>(kLightSources) * 8 + 1},
      {"pulse, at the end of a half-cycle", true, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    panel.reset();
    {
      std::lock_guard guard(mutex);
      steps.clear();
    }
    Prepare();
    panel->SetAnimationRunning(true);
    int waits = 0;
    size_t stepsAtClose = 0;
    onWait = [&](size_t count) {
      if (++waits != c.closeAtWait) return;
      panel->Close();
      stepsAtClose = count;
    };
    auto op =
        c.pulse ? panel->RunFlickerAnimationAsync(MakeParameters()) : panel->StartAnimationAsync(MakeParameters());
    EXPECT_TRUE(Await(op));
    ASSERT_EQ(waits, c.closeAtWait);
    EXPECT_EQ(Steps().size(), stepsAtClose) << "presented after the close";
    onWait = nullptr;
  }
}

}  // namespace
}  // namespace enginetest
