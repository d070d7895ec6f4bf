// Lumivex in a real window on an X server (run under xvfb-run): started on a
// photograph as a file activation, shown, answering the S key and the pointer.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineF>
#include <QScreen>
#include <QTest>
#include <filesystem>
#include <optional>

#include "ImageFileHelpers.h"
#include "UiTestApplication.h"
#include "app/App.h"
#include "app/AppWindow.h"
#include "app/ResourceLoader.h"
#include "platform/async/Dispatcher.h"
#include "platform/storage/ApplicationData.h"
#include "platform/ui/CoreDispatcher.h"

namespace {

using enginetest::ReadFloatImage;
using enginetest::WriteFloatImage;
using Lumivex::MainPage;

// "studio.hdr" reduced by 4 x 4 means to 256 x 128: a whole run stays short
// under the sanitizers, the light sources stay where they are.
std::filesystem::path ReducedSample(const std::filesystem::path& folder) {
  constexpr uint32_t kFactor = 4;
  uint32_t width = 0, height = 0;
  const std::vector<float> full =
      ReadFloatImage(std::filesystem::path(LUMIVEX_SAMPLES_DIR) / "studio.hdr", &width, &height);
  const uint32_t w = width / kFactor, h = height / kFactor;
  std::vector<float> small(size_t{w} * h * 4, 0.0f);
  for (uint32_t y = 0; y < h * kFactor; ++y) {
    for (uint32_t x = 0; x < w * kFactor; ++x) {
      for (int c = 0; c < 4; ++c) {
        small[(size_t{y / kFactor} * w + x / kFactor) * 4 + c] +=
            full[(size_t{y} * width + x) * 4 + c] / (kFactor * kFactor);
      }
    }
  }
  const std::filesystem::path path = folder / "studio.hdr";
  WriteFloatImage(path, w, h, small);
  return path;
}

// The pixel of greatest luminance: inside the brightest light source.
QPoint BrightestPixel(const std::filesystem::path& path) {
  uint32_t width = 0, height = 0;
  const std::vector<float> image = ReadFloatImage(path, &width, &height);
  QPoint best;
  float most = -1.0f;
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const float* p = &image[(size_t{y} * width + x) * 4];
      const float luminance = 0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2];
      if (luminance > most) {
        most = luminance;
        best = QPoint(static_cast<int>(x), static_cast<int>(y));
      }
    }
  }
  return best;
}

// What the X server shows of `widget` now.
QImage Screenshot(QWidget* widget) {
  const QPoint origin = widget->mapToGlobal(QPoint(0, 0));
  return widget->screen()->grabWindow(0, origin.x(), origin.y(), widget->width(), widget->height()).toImage();
}

// Spread of the grey values and their mean, over every pixel.
std::pair<int, double> GreyRange(const QImage& image) {
  int low = 255, high = 0;
  double sum = 0.0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const int g = qGray(image.pixel(x, y));
      low = std::min(low, g);
      high = std::max(high, g);
      sum += g;
    }
  }
  return {high - low, sum / std::max(1, image.width() * image.height())};
}

// The share of pixels whose colour differs between two shots of one size.
double ChangedShare(const QImage& a, const QImage& b) {
  if (a.size() != b.size()) return 1.0;
  int64_t changed = 0;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) changed += a.pixel(x, y) != b.pixel(x, y);
  }
  return static_cast<double>(changed) / (int64_t{a.width()} * a.height());
}

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    uitest::EnsureApplication();
    Windows::Foundation::SetCurrentDispatcher(ui::CoreDispatcher::ForUiThread());
    Lumivex::DisplayOutputView::SetResourceLoaderFactory([] { return std::make_shared<Lumivex::ResourceLoader>(); });
    root = std::filesystem::temp_directory_path() /
           ("lumivex-window-" + std::to_string(QCoreApplication::applicationPid()));
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root / "files");
    Windows::Storage::ApplicationData::SetRootForTesting(root);
    std::filesystem::create_directories(LUMIVEX_ARTEFACTS_DIR);
  }
  void TearDown() override {
    Lumivex::Window::Current().SetContent(nullptr);
    uitest::ProcessPendingEvents();
    Windows::Storage::ApplicationData::SetRootForTesting(std::nullopt);
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
  static void Save(const QImage& image, const char* name) {
    image.convertToFormat(QImage::Format_RGB888)
        .save(QString::fromStdString((std::filesystem::path(LUMIVEX_ARTEFACTS_DIR) / name).string()));
  }
  // Waits until the screen holds still: three shots in a row alike, with no
  // frame presented between them (paced by the event loop, not bounded).
  static QImage SettledShot(Lumivex::HdrPanel* panel) {
    uint64_t frames = panel->FrameCount();
    QImage last;
    for (int stable = 0; stable < 3;) {
      QTest::qWait(100);
      const QImage shot = Screenshot(panel);
      const bool same = panel->FrameCount() == frames && shot == last;
      frames = panel->FrameCount();
      last = shot;
      stable = same ? stable + 1 : 0;
    }
    return last;
  }

  std::filesystem::path root;
};

TEST_F(WindowTest, StartsOnAPhotographTogglesTheGlareWithTheSKeyAndHidesItUnderThePointer) {
  ASSERT_NE(QGuiApplication::platformName(), "offscreen") << "run under xvfb-run with the xcb platform";
  Lumivex::App app;
  auto args = std::make_shared<Lumivex::FileActivatedEventArgs>();
  const std::filesystem::path photograph = ReducedSample(root / "files");
  args->Files.emplace_back(photograph);
  app.OnFileActivated(args);
  QWidget& window = Lumivex::Window::Current();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  auto* page = window.findChild<MainPage*>();
  ASSERT_NE(page, nullptr);
  auto* status = page->findChild<QLabel*>("statusText");
  ASSERT_TRUE(uitest::ProcessEventsUntil([&] { return status->text() == "Status: Done" && page->ResultAvailable(); }));

  Lumivex::HdrPanel* panel = page->Panel();
  const QImage first = SettledShot(panel);
  Save(first, "window-result.png");
  Save(Screenshot(&window), "window.png");
  ASSERT_EQ(first.size(), QSize(256, 128));

  // The shown stage is the result with glare, so the first S (switch on)
  // keeps it; the second shows the photograph without glare, the third the
  // result with glare again.
  auto* glare = page->findChild<QWidget*>("glareSwitch");
  ASSERT_TRUE(glare->isEnabled());
  page->setFocus();
  QImage shots[3];
  for (int press = 0; press < 3; ++press) {
    // Keys go to the widget that has the focus, as the X server's would.
    QWidget* focus = window.focusWidget();
    QTest::keyClick(focus ? focus : page, Qt::Key_S);
    shots[press] = SettledShot(panel);
    Save(shots[press], ("window-s-pressed-" + std::to_string(press + 1) + ".png").c_str());
    Save(panel->Frame(), ("frame-s-pressed-" + std::to_string(press + 1) + ".png").c_str());
  }
  // Both the result with its glare and the photograph without it show a picture.
  for (const QImage* shot : std::initializer_list<const QImage*>{&first, &shots[1]}) {
    const auto [spread, mean] = GreyRange(*shot);
    EXPECT_GT(mean, 5.0) << "the image area is black";
    EXPECT_GT(spread, 40) << "the image area is uniform";
  }
  EXPECT_LT(ChangedShare(first, shots[0]), 0.01) << "switching the glare on while it is shown changed the picture";
  EXPECT_GT(ChangedShare(shots[0], shots[1]), 0.01) << "S did not take the glare away";
  EXPECT_LT(ChangedShare(first, shots[2]), 0.01) << "S did not bring the glare back";

  // The pointer away from every light source (the first corner with none
  // within its radius) leaves the picture as the run made it.
  const QImage withGlare = panel->Frame();
  const QPoint corners[] = {{4, 123}, {251, 123}, {4, 4}, {251, 4}};
  std::optional<QPoint> away;
  for (const QPoint corner : corners) {
    QTest::mouseMove(panel, corner);
    SettledShot(panel);
    if (panel->Children().Size() == 0) {
      away = corner;
      break;
    }
  }
  ASSERT_TRUE(away) << "every corner is near a light source";
  EXPECT_LT(ChangedShare(withGlare, panel->Frame()), 0.01)
      << "a pointer away from the light sources changed the picture";

  // Over the brightest light source its glare goes (the presented frames: the
  // circle and read-out are not part of them) ...
  const QPoint brightest = BrightestPixel(photograph);
  QTest::mouseMove(panel, brightest);
  SettledShot(panel);
  const QImage hovered = panel->Frame();
  Save(Screenshot(panel), "window-pointer-on-light.png");
  Save(hovered, "frame-pointer-on-light.png");
  ASSERT_GT(panel->Children().Size(), 0u)
      << "no light source under the pointer at " << brightest.x() << ", " << brightest.y();

  // ... and comes back when the pointer leaves it. The glares are summed
  // anew then, each light source's own, so the picture is compared with the
  // hovered one: it only gains light, and gains it around the source.
  QTest::mouseMove(panel, *away);
  SettledShot(panel);
  const QImage left = panel->Frame();
  Save(left, "frame-pointer-left.png");
  ASSERT_EQ(hovered.size(), left.size());
  int darker = 0;
  double gainNear = 0.0, gainFar = 0.0;
  int near = 0, far = 0;
  for (int y = 0; y < left.height(); ++y) {
    for (int x = 0; x < left.width(); ++x) {
      const QRgb a = hovered.pixel(x, y), b = left.pixel(x, y);
      // One 8-bit step of rounding either way.
      darker += qRed(b) + 1 < qRed(a) || qGreen(b) + 1 < qGreen(a) || qBlue(b) + 1 < qBlue(a);
      const double gain = qGray(b) - qGray(a);
      const bool isNear = QLineF(QPointF(x, y), brightest).length() < 25.0;
      (isNear ? gainNear : gainFar) += gain;
      ++(isNear ? near : far);
    }
  }
  EXPECT_EQ(darker, 0) << "bringing a glare back took light away";
  EXPECT_GT(ChangedShare(hovered, left), 0.01) << "the glare did not come back when the pointer left";
  EXPECT_GT(gainNear / near, 2.0 * gainFar / far) << "the glare that came back is not the hovered source's";
}

}  // namespace
