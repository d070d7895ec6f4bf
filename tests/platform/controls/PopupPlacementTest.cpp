// Where flyouts open: below their button and inside the screen's available
// area, as the placement on given rectangles and as a flyout shown on the
// offscreen platform's screen.
#include <gtest/gtest.h>

#include <QFrame>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

#include "UiTestApplication.h"
#include "platform/controls/Controls.h"

namespace {

TEST(PopupPlacementTest, StaysInsideTheAvailableArea) {
  // A 1600 x 1000 screen whose task bar takes its bottom 40 pixels, and a
  // second screen to its right whose area starts 30 pixels down.
  const QRect screen(0, 0, 1600, 960);
  const QRect second(1600, 30, 1280, 994);
  struct Case {
    const char* name;
    QRect anchor, available;
    QSize size;
    QRect expected;
  };
  const Case cases[] = {
      {"room below", {100, 50, 80, 24}, screen, {640, 320}, {100, 74, 640, 320}},
      {"off the right edge", {1200, 50, 80, 24}, screen, {640, 320}, {960, 74, 640, 320}},
      {"exactly to the right edge", {960, 50, 80, 24}, screen, {640, 320}, {960, 74, 640, 320}},
      {"off the bottom, room above", {100, 700, 80, 24}, screen, {640, 320}, {100, 380, 640, 320}},
      {"exactly to the bottom", {100, 616, 80, 24}, screen, {640, 320}, {100, 640, 640, 320}},
      {"no room below or above", {100, 400, 80, 24}, screen, {640, 600}, {100, 360, 640, 600}},
      {"larger than the area", {100, 50, 80, 24}, screen, {2000, 1200}, {0, 0, 1600, 960}},
      {"button left of the second screen's edge", {1590, 0, 80, 24}, second, {640, 320}, {1600, 30, 640, 320}},
      {"off the second screen's right", {2800, 100, 80, 24}, second, {640, 320}, {2240, 124, 640, 320}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Controls::PlacePopup(c.anchor, c.size, c.available), c.expected) << c.name;
  }
}

// The log's flyout from a button near the right edge of the screen: on the
// screen, below the button, its right edge on the screen's.
TEST(PopupPlacementTest, AFlyoutOpensOnTheScreen) {
  uitest::EnsureApplication();
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  ASSERT_GT(area.width(), 400);
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* button = new Controls::FlyoutButton(&window);
  button->setFlyoutName("logFlyout");
  button->setFixedSize(80, 24);
  layout->addWidget(button);
  auto* flyout = new QFrame(&window);
  flyout->setObjectName("logFlyout");
  flyout->setMinimumSize(400, 120);
  flyout->hide();
  window.setGeometry(area.right() + 1 - 150, area.top() + 40, 150, 60);
  window.show();
  uitest::ProcessEventsUntil([&] { return window.isVisible(); });
  const QRect anchor(button->mapToGlobal(QPoint(0, 0)), button->size());
  ASSERT_GT(anchor.left() + 400, area.right() + 1) << "the button is not near the edge";

  button->click();
  uitest::ProcessEventsUntil([&] { return flyout->isVisible(); });
  const QRect placed = flyout->frameGeometry();
  EXPECT_TRUE(area.contains(placed)) << placed.x() << ", " << placed.y() << " " << placed.width() << " x "
                                     << placed.height();
  EXPECT_EQ(placed.right(), area.right());
  EXPECT_EQ(placed.top(), anchor.bottom() + 1);
  flyout->hide();
}

}  // namespace
