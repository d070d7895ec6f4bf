// The colour-map stage and the Mai11 stage driver on the GPU.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "colormaps/ColorMap.h"
#include "engine/tonemapping/ColorMapStage.h"
#include "engine/tonemapping/Mai11Stage.h"
#include "engine/tonemapping/ToneMapMantiuk06.h"
#include "gpu/TextureOperationsFixture.h"
#include "platform/concurrency/CriticalSection.h"

namespace Lumivex {
namespace {

using testing::Image;

// Device, context, operations and the texture helpers (PanelTexture, Upload, Download) come from
// the texture-operations fixture; every stage here is handed the one `lock` below, so the tests
// can check after each stage whether it was left taken.
class StagesTest : public testing::TextureOperationsTest {
 protected:
  // The critical section is not reentrant, so the test thread itself must never hold it while
  // calling a stage; TakenElsewhere probes it from another thread instead.
  concurrency::critical_section lock;
};

// A grey ramp from 0 to 1 across, so the luminance is the ramp's value.
Image GreyRamp(uint32_t width, uint32_t height) {
  // Only the first three channels are written below, so alpha keeps the value MakeImage gives it.
  Image image = testing::MakeImage(width, height, 4, 1.0f);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      // With equal channels and weights that add up to 1, the luminance is the ramp's value: for
      // width 21 it steps by 0.05, so x = 10 gives 0.5.
      for (int c = 0; c < 3; ++c) image.At(x, y, c) = static_cast<float>(x) / (width - 1);
    }
  }
  return image;
}

TEST_F(StagesTest, WithoutAMapTheTargetIsAnExactCopy) {
  // The source runs from -2 to 50, outside [0, 1]: an exact match shows the values are copied
  // unclamped and unconverted.
  const Image source = testing::RandomImage(33, 17, 4, -2.0f, 50.0f, 3);
  // The target starts with other random content, so a stage that wrote nothing would fail the
  // comparison.
  RenderTexture target = PanelTexture(testing::RandomImage(33, 17, 4, 0.0f, 1.0f, 8));
  ApplyColorMap(device.Get(), context.Get(), operations, lock, nullptr, false, target, Upload(source));
  EXPECT_EQ(Download(target).values, source.values);
}

TEST_F(StagesTest, AMapColoursEachPixelByItsLuminanceInEitherDirection) {
  // The expected values below place the three stops evenly over luminance 0 .. 1, so luminance 0.5
  // lands exactly on the green stop.
  const std::vector<ColorMapStop> stops{{1, 0, 0, 1}, {0, 1, 0, 0.5f}, {0, 0, 1, 0}};
  auto map = std::make_shared<ColorMap>(stops, L"three");
  // Unequal channels: the luminance, not a channel of the pixel, picks the colour.
  Image ramp = GreyRamp(21, 3);
  for (uint32_t y = 0; y < 3; ++y) {
    // Blue = 1 - red gives luminance 0.9278 v + 0.0722, so x = 0 gives 0.0722 and x = 20 gives
    // about 1.
    for (uint32_t x = 0; x < 21; ++x) ramp.At(x, y, 2) = 1.0f - ramp.At(x, y, 0);
  }
  for (bool reversed : {false, true}) {
    SCOPED_TRACE(reversed ? "reversed" : "normal");
    // Stale content of an earlier run must not survive.
    RenderTexture target = PanelTexture(testing::RandomImage(21, 3, 4, 5.0f, 9.0f, 2));
    ApplyColorMap(device.Get(), context.Get(), operations, lock, map, reversed, target, Upload(ramp));
    const Image result = Download(target);
    for (uint32_t y = 0; y < 3; ++y) {
      for (uint32_t x = 0; x < 21; ++x) {
        const float luminance = (0.7152f * ramp.At(x, y, 1) + 0.2126f * ramp.At(x, y, 0)) + 0.0722f * ramp.At(x, y, 2);
        // Luminance 0.25 gives position 0.5, index 0 and f = 0.5: halfway from red to green, i.e.
        // (0.5, 0.5, 0, 0.75).
        double position = std::clamp(double{luminance}, 0.0, 1.0) * 2.0;
        // Reversed, the ends swap: luminance 0 reads the blue stop and luminance 1 the red one.
        if (reversed) position = 2.0 - position;
        // Position 2 (luminance 1 unreversed, or 0 reversed) stays in the last segment with f = 1
        // rather than indexing a fourth stop.
        const int index = std::min(static_cast<int>(position), 1);
        const double f = position - index;
        // Each stop's four floats are read as an array that starts at red.
        const float* low = &stops[index].red;
        const float* high = &stops[index + 1].red;
        // Linear interpolation in single precision on the GPU.
        for (int c = 0; c < 4; ++c) {
          ASSERT_NEAR(result.At(x, y, c), low[c] + f * (high[c] - low[c]), 1e-5) << x << "," << y << "," << c;
        }
      }
    }
  }
}

class RecordingNotice : public ToneCurveNotice {
 public:
  // Keeps every text shown, so the tests can count the notices a run produced.
  void Show(const std::wstring& text) override { texts.push_back(text); }
  std::vector<std::wstring> texts;
};

class Mai11StageTest : public StagesTest {
 protected:
  void SetUp() override {
    StagesTest::SetUp();
    // Each test creates this folder and TearDown removes it again with everything written into it.
    folder = std::filesystem::temp_directory_path() / ("mai11-stage-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
  }
  void TearDown() override { std::filesystem::remove_all(folder); }

  // The CPU curve of the source's planes, laid out as texels with alpha 1.
  Image Expected(const Image& source) {
    // Seven planes of n floats: red, green, blue, luminance, then the three outputs.
    const size_t n = size_t{source.width} * source.height;
    std::vector<float> planes(7 * n);
    for (size_t i = 0; i < n; ++i) {
      for (int c = 0; c < 3; ++c) planes[c * n + i] = source.values[4 * i + c];
      planes[3 * n + i] =
          (0.7152f * source.values[4 * i + 1] + 0.2126f * source.values[4 * i]) + 0.0722f * source.values[4 * i + 2];
    }
    const auto w = static_cast<int32_t>(source.width), h = static_cast<int32_t>(source.height);
    // The output planes are 4, 5 and 6; the luminance plane, 3, goes after them in the argument
    // list.
    ComputeMai11ToneCurve(&planes[0], &planes[n], &planes[2 * n], w, h, &planes[4 * n], &planes[5 * n], &planes[6 * n],
                          &planes[3 * n], folder, notice);
    // Only colour is copied in below, so alpha stays 1, as the stage writes it.
    Image expected = testing::MakeImage(source.width, source.height, 4, 1.0f);
    for (size_t i = 0; i < n; ++i) {
      for (int c = 0; c < 3; ++c) expected.values[4 * i + c] = planes[(4 + c) * n + i];
    }
    return expected;
  }

  void Run(TextureOperations& textureOperations, RenderTexture& target, const Image& source) {
    // A fresh progress for each run, and the callback discards every report.
    UpdateProgress progress;
    ToneMapMai11(
        device.Get(), context.Get(), textureOperations, lock, [](const UpdateProgress&) {}, progress, target,
        Upload(source), source.width, source.height, folder, notice);
  }

  std::filesystem::path folder;
  RecordingNotice notice;
};

TEST_F(Mai11StageTest, TargetReceivesTheCpuCurveWithAlphaOne) {
  Image source = testing::RandomImage(19, 7, 4, 0.0f, 20.0f, 6);
  // A zero channel must stay exactly 0 through the curve, as the check below shows.
  source.At(2, 3, 0) = 0.0f;
  // The curve computed here on the same planes gives the expected texels.
  const Image expected = Expected(source);

  RenderTexture target = PanelTexture(testing::MakeImage(19, 7, 4, 0.5f));
  UpdateProgress progress;
  progress.Status = L"StatusTonemappingMai";
  // The stage is expected to report exactly twice: 0 before the work and 100 after, keeping the
  // status it was given.
  std::vector<UpdateProgress> reports;
  ToneMapMai11(
      device.Get(), context.Get(), operations, lock, [&](const UpdateProgress& p) { reports.push_back(p); }, progress,
      target, Upload(source), 19, 7, folder, notice);
  const Image result = Download(target);
  EXPECT_EQ(result.values, expected.values);
  EXPECT_EQ(result.At(2, 3, 0), 0.0f);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].TonemappingProgress, 0.0);
  EXPECT_EQ(reports[1].TonemappingProgress, 100.0);
  EXPECT_EQ(reports[1].Status, L"StatusTonemappingMai");
  // Two notices per run; the size-error test below expects none when a run fails before any work.
  EXPECT_EQ(notice.texts.size(), 2u);
}

TEST_F(Mai11StageTest, EachRunGivesTheResultOfAFreshComputation) {
  // Other sizes and contents in turn, into targets that hold stale texels:
  // nothing of an earlier run or of the target's content may remain.
  struct Case {
    const char* name;
    Image source;
    // Index into `targets`: 0 is the 19 x 7 target, 1 the 40 x 9 one.
    int target;
  };
  Image withZeros = testing::RandomImage(19, 7, 4, -0.5f, 3.0f, 12);
  // Row 2 has one zero per pixel, cycling through red, green and blue, beside values below zero.
  for (uint32_t x = 0; x < 19; ++x) withZeros.At(x, 2, x % 3) = 0.0f;
  const std::vector<Case> cases{
      {"first image", testing::RandomImage(19, 7, 4, 0.0f, 20.0f, 6), 0},
      {"larger, other target", testing::RandomImage(40, 9, 4, 0.0f, 1000.0f, 7), 1},
      {"first size again, other content", withZeros, 0},
      {"uniform", testing::MakeImage(19, 7, 4, 0.25f), 0},
      {"larger again", testing::RandomImage(40, 9, 4, 0.0f, 0.01f, 9), 1},
  };
  // Stale texels from 5 to 9, outside the range any of the cases produce.
  RenderTexture targets[2] = {PanelTexture(testing::RandomImage(19, 7, 4, 5.0f, 9.0f, 2)),
                              PanelTexture(testing::RandomImage(40, 9, 4, 5.0f, 9.0f, 3))};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Run(operations, targets[c.target], c.source);
    EXPECT_EQ(Download(targets[c.target]).values, Expected(c.source).values);
  }
}

TEST_F(Mai11StageTest, ATargetOfAnotherSizeReceivesWhatCopyGivesIt) {
  const Image source = testing::RandomImage(19, 7, 4, 0.0f, 20.0f, 4);
  RenderTexture target = PanelTexture(testing::RandomImage(11, 5, 4, 5.0f, 9.0f, 5));
  Run(operations, target, source);
  const Image expected = Expected(source);
  const Image result = Download(target);
  // The 11 x 5 target holds the top-left corner of the 19 x 7 result, at the same coordinates.
  for (uint32_t y = 0; y < 5; ++y) {
    for (uint32_t x = 0; x < 11; ++x) {
      for (uint32_t c = 0; c < 4; ++c) ASSERT_EQ(result.At(x, y, c), expected.At(x, y, c)) << x << "," << y << "," << c;
    }
  }
}

TEST_F(Mai11StageTest, OperationsWithoutTheirShadersFailAsTheCopyDoes) {
  const Image source = testing::RandomImage(8, 4, 4, 0.0f, 2.0f, 1);
  RenderTexture target = PanelTexture(source);
  // A default-constructed TextureOperations has no shaders; the stage must raise E_POINTER as an
  // HResultError.
  TextureOperations uninitialised;
  try {
    Run(uninitialised, target, source);
    FAIL() << "no error";
  } catch (const HResultError& error) {
    EXPECT_EQ(error.Code(), E_POINTER);
  }
}

TEST_F(Mai11StageTest, SizesThatDisagreeAreErrors) {
  const Image source = testing::MakeImage(8, 4, 4, 1.0f);
  RenderTexture target = PanelTexture(source);
  UpdateProgress progress;
  struct Case {
    uint32_t width, height;
    const char* condition;
  };
  // Image details larger and smaller than the 8 x 4 source, in either dimension.
  const std::vector<Case> cases{
      {9, 4, "width == image->width"},
      {7, 4, "width == image->width"},
      {8, 5, "height == image->height"},
      {8, 3, "height == image->height"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    try {
      ToneMapMai11(
          device.Get(), context.Get(), operations, lock, [](const UpdateProgress&) {}, progress, target, Upload(source),
          c.width, c.height, folder, notice);
      ADD_FAILURE() << "no error";
    } catch (const std::logic_error& error) {
      EXPECT_STREQ(error.what(), c.condition);
    }
  }
  // No notice was shown: every size check fails before the curve runs.
  EXPECT_TRUE(notice.texts.empty());
  // try_lock on this thread succeeds only if the stage released the lock while unwinding.
  EXPECT_TRUE(lock.try_lock()) << "the lock is released on the error path";
  lock.unlock();
  // A 3 x 3 size needs 9 records, and 8 are given.
  EXPECT_THROW(RunMai11(device.Get(), 3, 3, std::vector<Rgba>(8), folder, notice), std::invalid_argument);
}

// Whether another thread finds `lock` taken at this moment.
bool TakenElsewhere(concurrency::critical_section& lock) {
  // std::async runs the probe on another thread, and get() waits for its answer; probing on this
  // thread would not do, since the lock is not reentrant.
  return std::async(std::launch::async,
                    [&] {
                      if (!lock.try_lock()) return true;
                      // A free lock is released at once, so the probe leaves it as it found it.
                      lock.unlock();
                      return false;
                    })
      .get();
}

TEST_F(Mai11StageTest, EachStageReadsThePanelsValuesInsideItsOwnLockedBlock) {
  // Read outside it, an open or another run could change them before the stage works.
  const Image image = GreyRamp(16, 8);
  RenderTexture target = PanelTexture(testing::MakeImage(16, 8, 4, 0.5f));
  std::vector<std::string> reads;
  // Each stage calls its settings callable once; while it does, the lock must be held by the
  // stage, on this thread.
  auto read = [&](const char* stage) {
    EXPECT_TRUE(TakenElsewhere(lock)) << stage << " read its values without the lock";
    reads.push_back(stage);
  };
  UpdateProgress progress;
  // Reports may come only after a read, so no stage can report progress from values it has not yet
  // taken.
  auto report = [&](const UpdateProgress&) {
    EXPECT_FALSE(reads.empty()) << "a stage reported before it read its values";
  };
  ApplyColorMap(
      device.Get(), context.Get(), operations, lock,
      [&] {
        read("colour map");
        return ColorMapChoice{nullptr, false};
      },
      target, Upload(image));
  ToneMapMai11(
      device.Get(), context.Get(), operations, lock, report, progress, target, Upload(image),
      [&] {
        read("Mai11");
        return Mai11Size{16, 8};
      },
      folder, notice);
  Mantiuk06Shaders shaders;
  // The shaders are loaded outside the lock, before the stage runs.
  LoadMantiuk06Shaders(device.Get(), shaders);
  ToneMapMantiuk06(
      device.Get(), context.Get(), operations, shaders, lock, report, progress,
      [&] {
        read("Mantiuk06");
        return Mantiuk06Settings{true, 0.4f, 16, 8, 1.0f};
      },
      target, Upload(image), [](const IRenderTexture&) {});
  // Each stage read its values exactly once, in call order.
  EXPECT_EQ(reads, (std::vector<std::string>{"colour map", "Mai11", "Mantiuk06"}));
  EXPECT_TRUE(lock.try_lock()) << "a stage kept the lock";
  lock.unlock();
}

}  // namespace
}  // namespace Lumivex
