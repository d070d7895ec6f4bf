// Pointer event arguments from Qt mouse events, positions relative to other
// widgets, the window's cursor, and the panel's children over its frame.
#include <gtest/gtest.h>

#include <QCursor>
#include <QGuiApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPixmap>
#include <QWidget>

#include "UiTestApplication.h"
#include "platform/ui/CoreCursor.h"
#include "platform/ui/PointerRoutedEventArgs.h"
#include "platform/ui/SwapChainPanel.h"

namespace {

using ui::VirtualKeyModifiers;

// The fixture only makes sure the application exists before each test.
class PointerAndCursorTest : public ::testing::Test {
 protected:
  void SetUp() override { uitest::EnsureApplication(); }
};

TEST_F(PointerAndCursorTest, ModifiersAndPositionsFromAMouseEvent) {
  QWidget window;
  window.resize(100, 100);
  QWidget child(&window);
  // The child sits at offset (10, 5), so the point (7.5, 3.0) in the child is (17.5, 8.0) in the
  // window.
  child.setGeometry(10, 5, 50, 50);
  // Shown so that mapToGlobal gives the window's real screen position.
  window.show();
  struct Case {
    Qt::KeyboardModifiers qt;
    VirtualKeyModifiers expected;
  };
  const Case cases[] = {
      {Qt::NoModifier, VirtualKeyModifiers::None},
      {Qt::ControlModifier, VirtualKeyModifiers::Control},
      {Qt::ShiftModifier, VirtualKeyModifiers::Shift},
      {Qt::ControlModifier | Qt::ShiftModifier, VirtualKeyModifiers::Control | VirtualKeyModifiers::Shift},
      {Qt::AltModifier, VirtualKeyModifiers::Menu},
  };
  for (const Case& c : cases) {
    const QPointF local(7.5, 3.0);
    const QMouseEvent event(QEvent::MouseMove, local, child.mapToGlobal(local), Qt::NoButton, Qt::NoButton, c.qt);
    ui::PointerRoutedEventArgs args = ui::PointerRoutedEventArgs::FromQt(&child, event);
    EXPECT_EQ(args.KeyModifiers(), c.expected);
    EXPECT_FALSE(args.Handled());
    // Handled starts false and keeps the value it is given.
    args.Handled(true);
    EXPECT_TRUE(args.Handled());
    EXPECT_EQ(args.GetCurrentPoint(&child).Position, (Markup::Point{7.5, 3.0}));
    EXPECT_EQ(args.GetCurrentPoint(&window).Position, (Markup::Point{17.5, 8.0}));
    // A null element gives the position relative to the top-level window, here the same as for
    // window.
    EXPECT_EQ(args.GetCurrentPoint(nullptr).Position, (Markup::Point{17.5, 8.0}));
  }
}

TEST_F(PointerAndCursorTest, WindowCursorAndAMissingCursorResource) {
  ui::CoreWindow& window = ui::CoreWindow::ForUiThread();
  // Setting the window's cursor sets Qt's application override cursor to the matching shape.
  window.PointerCursor(std::make_shared<ui::CoreCursor>(ui::CoreCursorType::Arrow, 0));
  ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::ArrowCursor);
  // This program has no cursor resources: the arrow stands in.
  window.PointerCursor(std::make_shared<ui::CoreCursor>(ui::CoreCursorType::Custom, 77));
  // The window keeps the cursor object as given, type Custom and id 77, even though Qt shows the
  // arrow.
  EXPECT_EQ(window.PointerCursor()->Type(), ui::CoreCursorType::Custom);
  EXPECT_EQ(window.PointerCursor()->Id(), 77u);
  EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::ArrowCursor);
}

TEST_F(PointerAndCursorTest, PanelChildrenArePaintedOverTheFrame) {
  ui::SwapChainPanel panel;
  panel.resize(40, 40);
  auto ellipse = std::make_shared<Markup::EllipseGeometry>();
  // A circle of radius 10 centred in the 40 by 40 panel: (30, 20) lies on the stroke at its right
  // edge, while (20, 20) is the empty centre.
  ellipse->Center({20.0, 20.0});
  ellipse->RadiusX(10.0);
  ellipse->RadiusY(10.0);
  auto circle = std::make_shared<Markup::Path>();
  circle->Data(ellipse);
  circle->Stroke(std::make_shared<Markup::SolidColorBrush>(Markup::Color{255, 0, 255, 0}));
  circle->StrokeThickness(2.0);
  panel.Children().Append(circle);
  QImage image = panel.grab().toImage();
  // The stroke is antialiased; this texel lies wholly under it.
  EXPECT_GT(qGreen(image.pixel(30, 20)), 200);
  EXPECT_EQ(image.pixelColor(20, 20), QColor(Qt::black)) << "no frame yet: black";
  // After Clear the same texel is black again, so the child is drawn only while it is among the
  // panel's Children.
  panel.Children().Clear();
  image = panel.grab().toImage();
  EXPECT_EQ(image.pixelColor(30, 20), QColor(Qt::black));
}

}  // namespace
