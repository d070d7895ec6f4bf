// The window on a 1024 x 768 and a 1366 x 768 screen: it opens inside the
// screen's available area, and every control of the page can be brought into
// view there.
#include <stdlib.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QScrollArea>
#include <fstream>

#include "PageTestSupport.h"
#include "UiTestApplication.h"
#include "app/App.h"
#include "app/AppWindow.h"
#include "platform/controls/Controls.h"

namespace apptest {
namespace {

using Lumivex::StartGeometry;

TEST(StartGeometryTest, TheWindowOpensInsideTheAvailableArea) {
  struct Case {
    const char* name;
    QRect available;
    QMargins frame;
    QSize minimum;
    QRect expected;
  };
  const Case cases[] = {
      {"room for it: centred", {0, 0, 1920, 1080}, {}, {400, 300}, {320, 140, 1280, 800}},
      {"1024 x 768", {0, 0, 1024, 768}, {}, {400, 300}, {0, 0, 1024, 768}},
      {"a laptop with a task bar", {0, 0, 1366, 728}, {}, {400, 300}, {43, 0, 1280, 728}},
      {"a frame around it", {0, 0, 1024, 768}, {4, 30, 4, 4}, {400, 300}, {4, 30, 1016, 734}},
      {"a second screen whose area starts lower", {1920, 40, 1366, 728}, {}, {400, 300}, {1963, 40, 1280, 728}},
      {"too small for the minimum: its corner on the screen",
       {0, 0, 640, 480},
       {2, 20, 2, 2},
       {800, 600},
       {2, 20, 800, 600}},
  };
  for (const Case& c : cases) EXPECT_EQ(StartGeometry(c.available, c.frame, c.minimum), c.expected) << c.name;
}

// Two offscreen screens side by side, made before the Qt application.
void UseSmallScreens() {
  if (QCoreApplication::instance()) return;
  static const std::string config = [] {
    const std::string path = "/tmp/lumivex-screens-" + std::to_string(getpid()) + ".json";
    std::ofstream(path) << R"({"screens": [)"
                        << R"({"name": "small", "x": 0, "y": 0, "width": 1024, "height": 768, "logicalDpi": 96},)"
                        << R"({"name": "laptop", "x": 1024, "y": 0, "width": 1366, "height": 768, "logicalDpi": 96}]})";
    return path;
  }();
  qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + config.c_str());
  uitest::EnsureApplication();
  std::remove(config.c_str());
}

class ScreenTest : public PageTest {
 protected:
  void SetUp() override {
    UseSmallScreens();
    PageTest::SetUp();
  }
  void TearDown() override {
    Lumivex::Window::Current().SetContent(nullptr);
    ProcessPending();
    PageTest::TearDown();
  }
};

// What of `widget` the window shows: its rectangle in the window, cut by every
// scroll area's view on the way up.
QRect ShownPart(QWidget* widget, QWidget* window) {
  QRect shown(widget->mapTo(window, QPoint(0, 0)), widget->size());
  for (QWidget* up = widget->parentWidget(); up && up != window; up = up->parentWidget()) {
    if (auto* area = qobject_cast<QScrollArea*>(up)) {
      shown &= QRect(area->viewport()->mapTo(window, QPoint(0, 0)), area->viewport()->size());
    }
  }
  return shown & window->rect();
}

TEST_F(ScreenTest, EveryControlCanBeBroughtIntoViewOnSmallScreens) {
  const QList<QScreen*> screens = QGuiApplication::screens();
  ASSERT_EQ(screens.size(), 2);
  Lumivex::App app;
  app.OnLaunched({});
  Lumivex::Window& window = Lumivex::Window::Current();
  auto* page = window.findChild<Lumivex::MainPage*>();
  ASSERT_NE(page, nullptr);
  for (QScreen* screen : screens) {
    SCOPED_TRACE(screen->name().toStdString());
    window.hide();
    window.setScreen(screen);
    window.Activate();
    ProcessPending();
    const QRect area = screen->availableGeometry();
    EXPECT_TRUE(area.contains(window.frameGeometry()))
        << "window at " << window.frameGeometry().x() << "," << window.frameGeometry().y() << " "
        << window.frameGeometry().width() << " x " << window.frameGeometry().height();
    const QSize minimum = window.minimumSizeHint();
    EXPECT_TRUE(minimum.width() <= area.width() && minimum.height() <= area.height())
        << "minimum " << minimum.width() << " x " << minimum.height();
    // The page's controls, its status line and its bars, each shown whole
    // once its scroll area has brought it into view.
    QList<QWidget*> controls;
    for (QWidget* w : page->findChildren<QWidget*>()) {
      const bool control = qobject_cast<QAbstractButton*>(w) || qobject_cast<Controls::Slider*>(w) ||
                           qobject_cast<QComboBox*>(w) || qobject_cast<QProgressBar*>(w) ||
                           w->objectName() == QLatin1String("statusText");
      if (control && w->isVisibleTo(&window)) controls << w;
    }
    ASSERT_GE(controls.size(), 30);  // every control of the page but the hidden flyouts' own
    for (QWidget* control : controls) {
      for (QWidget* up = control->parentWidget(); up; up = up->parentWidget()) {
        if (auto* area = qobject_cast<QScrollArea*>(up)) area->ensureWidgetVisible(control, 0, 0);
      }
      ProcessPending();
      const QRect whole(control->mapTo(&window, QPoint(0, 0)), control->size());
      EXPECT_EQ(ShownPart(control, &window), whole) << control->objectName().toStdString();
    }
  }
  window.hide();
  // Initialisation of the page's panel ends before the page goes.
  ASSERT_TRUE(ProcessUntil([&] { return page->findChild<QPushButton*>("openButton")->isEnabled(); }));
}

}  // namespace
}  // namespace apptest
