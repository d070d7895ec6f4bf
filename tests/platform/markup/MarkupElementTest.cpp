// Markup elements painted through Qt: a path strokes its geometry where its
// render transform puts it, and a children collection paints in order and
// reports its changes.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QPainter>
#include <memory>
#include <stdexcept>

#include "platform/markup/UIElement.h"

namespace Markup {
namespace {

// The circles used below have centre 20 and radius 10, which leaves a margin of 10 pixels inside
// this 40-pixel image.
constexpr int kSize = 40;

// Builds a path that is stroked but not filled: an ellipse inside a geometry group, drawn with a
// 2-pixel stroke. The stroke straddles the outline, so pixels exactly 10 from the centre are
// covered while the centre stays unpainted.
std::shared_ptr<Path> Circle(double x, double y, double radius, Color color) {
  auto ellipse = std::make_shared<EllipseGeometry>();
  ellipse->Center({x, y});
  ellipse->RadiusX(radius);
  ellipse->RadiusY(radius);
  auto group = std::make_shared<GeometryGroup>();
  group->Children()->Append(ellipse);
  auto path = std::make_shared<Path>();
  path->Data(group);
  path->Stroke(std::make_shared<SolidColorBrush>(color));
  path->StrokeThickness(2.0);
  return path;
}

// Painting onto black makes any stroked pixel stand out.
QImage Paint(const UIElementCollection& children) {
  QImage image(kSize, kSize, QImage::Format_ARGB32);
  image.fill(Qt::black);
  QPainter painter(&image);
  children.Paint(painter);
  return image;
}

// Worked example: the shift of (5, −3) moves the right-hand outline point from (30, 20) to (35,
// 17), and (30, 20) turns black again.
TEST(MarkupElementTest, PathStrokesTheEllipseOnlyWhereTranslated) {
  UIElementCollection children;
  const Color red{255, 255, 0, 0};
  children.Append(Circle(20.0, 20.0, 10.0, red));
  QImage image = Paint(children);
  // On the outline, at either side, top and bottom; nothing filled inside or outside.
  for (const auto& [x, y] : {std::pair{30, 20}, std::pair{10, 20}, std::pair{20, 10}, std::pair{20, 30}}) {
    EXPECT_EQ(image.pixelColor(x, y), QColor(255, 0, 0)) << x << ", " << y;
  }
  EXPECT_EQ(image.pixelColor(20, 20), QColor(Qt::black));
  EXPECT_EQ(image.pixelColor(2, 2), QColor(Qt::black));

  auto shift = std::make_shared<TranslateTransform>();
  shift->X(5.0);
  shift->Y(-3.0);
  // GetAt hands back the element the collection holds, so setting its transform changes what the
  // next Paint draws.
  children.GetAt(0)->RenderTransform(shift);
  image = Paint(children);
  EXPECT_EQ(image.pixelColor(35, 17), QColor(255, 0, 0));
  EXPECT_EQ(image.pixelColor(30, 20), QColor(Qt::black));
}

// Two appends and one clear make three changes. A failed GetAt and a refused null Append leave the
// count at 3.
TEST(MarkupElementTest, ChildrenPaintInOrderAndReportChanges) {
  int changes = 0;
  UIElementCollection children([&] { ++changes; });
  children.Append(Circle(20.0, 20.0, 10.0, {255, 255, 0, 0}));
  children.Append(Circle(20.0, 20.0, 10.0, {255, 0, 0, 255}));
  EXPECT_EQ(children.Size(), 2u);
  EXPECT_EQ(Paint(children).pixelColor(30, 20), QColor(0, 0, 255)) << "the later child paints over the earlier";
  children.Clear();
  EXPECT_EQ(children.Size(), 0u);
  EXPECT_EQ(Paint(children).pixelColor(30, 20), QColor(Qt::black));
  EXPECT_EQ(changes, 3);
  EXPECT_THROW(children.GetAt(0), std::out_of_range);
  EXPECT_THROW(children.Append(nullptr), std::invalid_argument);
  EXPECT_EQ(changes, 3);
}

// The first path has no stroke brush and the second has no geometry; both must leave every pixel
// black. The group given null children ends up with an empty collection.
TEST(MarkupElementTest, ElementsWithoutBrushOrDataPaintNothing) {
  UIElementCollection children;
  auto noStroke = Circle(20.0, 20.0, 10.0, {});
  noStroke->Stroke(nullptr);
  children.Append(noStroke);
  auto noData = std::make_shared<Path>();
  noData->Stroke(std::make_shared<SolidColorBrush>(Color{255, 255, 255, 255}));
  children.Append(noData);
  auto emptyGroup = std::make_shared<GeometryGroup>();
  emptyGroup->Children(nullptr);
  EXPECT_EQ(emptyGroup->Children()->Size(), 0u);
  const QImage image = Paint(children);
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) ASSERT_EQ(image.pixelColor(x, y), QColor(Qt::black)) << x << ", " << y;
  }
}

}  // namespace
}  // namespace Markup
