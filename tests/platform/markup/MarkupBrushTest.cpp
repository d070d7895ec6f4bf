// Markup brushes painted through Qt: a filled rectangle shows the colours and
// directions the brush describes.
#include <gtest/gtest.h>

#include <QBrush>
#include <QColor>
#include <QImage>
#include <QPainter>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "platform/markup/Brush.h"
#include "platform/markup/LinearGradientBrush.h"

namespace Markup {
namespace {

// The strip is 256 pixels wide, so a left-to-right gradient has one step per pixel; it is 16 high,
// so a top-to-bottom gradient can still be checked between its first and last rows.
constexpr int kWidth = 256;
constexpr int kHeight = 16;
// An opaque colour that no stop in these tests uses, so a pixel the brush leaves untouched, or
// covers with a fully transparent colour, compares equal to it exactly.
const QColor kBackground(10, 20, 30, 255);

// The image is filled with the background before the brush is painted over the whole strip, so the
// result shows both what the brush covers and how its alpha blends with what was there.
QImage Paint(const Brush& brush) {
  QImage image(kWidth, kHeight, QImage::Format_ARGB32);
  image.fill(kBackground);
  QPainter painter(&image);
  painter.fillRect(QRect(0, 0, kWidth, kHeight), brush.ToQBrush());
  return image;
}

// Stops are appended in the order given, not sorted by offset. Color lists alpha first: {255, 200,
// 100, 50} is opaque red 200, green 100, blue 50.
std::shared_ptr<GradientStopCollection> Stops(std::initializer_list<std::pair<double, Color>> stops) {
  auto collection = std::make_shared<GradientStopCollection>();
  for (const auto& [offset, color] : stops) {
    auto stop = std::make_shared<GradientStop>();
    stop->Offset(offset);
    stop->Color(color);
    collection->Append(stop);
  }
  return collection;
}

// Qt samples the gradient at pixel centres through a colour table of its own,
// so a pixel is within a few units of the exact interpolation.
void ExpectNear(QColor actual, QColor expected, int tolerance, const char* where) {
  // Each channel, alpha included, is checked on its own against the same tolerance.
  EXPECT_LE(std::abs(actual.red() - expected.red()), tolerance) << where;
  EXPECT_LE(std::abs(actual.green() - expected.green()), tolerance) << where;
  EXPECT_LE(std::abs(actual.blue() - expected.blue()), tolerance) << where;
  EXPECT_LE(std::abs(actual.alpha() - expected.alpha()), tolerance) << where;
}

// Both opposite corners are checked, so the fill must cover the whole rectangle and not just its
// start.
TEST(MarkupBrush, SolidColourFillsTheShape) {
  const SolidColorBrush brush(Color{255, 200, 100, 50});
  EXPECT_EQ(brush.Color(), (Color{255, 200, 100, 50}));
  const QImage image = Paint(brush);
  EXPECT_EQ(image.pixelColor(0, 0), QColor(200, 100, 50, 255));
  EXPECT_EQ(image.pixelColor(kWidth - 1, kHeight - 1), QColor(200, 100, 50, 255));
}

// At angle 0 the end points are (0, 0) and (1, 0), relative to the filled shape. Worked example
// for the middle pixel: column 128 has its centre at 128.5 / 256 ≈ 0.502, giving red 255 × 0.498 ≈
// 127 and blue 255 × 0.502 ≈ 128.
TEST(MarkupBrush, AngleZeroRunsLeftToRightOverTheShape) {
  const LinearGradientBrush brush(Stops({{0.0, {255, 255, 0, 0}}, {1.0, {255, 0, 0, 255}}}), 0.0);
  EXPECT_EQ(brush.StartPoint(), (Point{0.0, 0.0}));
  EXPECT_EQ(brush.EndPoint(), (Point{1.0, 0.0}));
  const QImage image = Paint(brush);
  for (int y : {0, kHeight - 1}) {
    ExpectNear(image.pixelColor(0, y), QColor(255, 0, 0), 2, "left edge");
    ExpectNear(image.pixelColor(kWidth / 2, y), QColor(127, 0, 128), 3, "middle");
    ExpectNear(image.pixelColor(kWidth - 1, y), QColor(0, 0, 255), 2, "right edge");
  }
}

// The stops run from black to white. Each row must be one colour, with red near 0 in the top row
// and near 255 in the bottom row.
TEST(MarkupBrush, AngleNinetyRunsTopToBottom) {
  const LinearGradientBrush brush(Stops({{0.0, {255, 0, 0, 0}}, {1.0, {255, 255, 255, 255}}}), 90.0);
  const QImage image = Paint(brush);
  ExpectNear(image.pixelColor(0, 0), image.pixelColor(kWidth - 1, 0), 1, "along a row");
  EXPECT_LT(image.pixelColor(0, 0).red(), 20);
  EXPECT_GT(image.pixelColor(0, kHeight - 1).red(), 235);
}

// The end pixels lie outside 0.25–0.75 and must still be exactly green, with no tolerance.
TEST(MarkupBrush, InnerStopsAndPaddingBeyondTheEnds) {
  // Green only between 0.25 and 0.75; outside the stops the end colours continue.
  LinearGradientBrush brush(Stops({{0.25, {255, 0, 255, 0}}, {0.75, {255, 0, 255, 0}}}), 0.0);
  const QImage image = Paint(brush);
  ExpectNear(image.pixelColor(0, 0), QColor(0, 255, 0), 0, "before the first stop");
  ExpectNear(image.pixelColor(kWidth - 1, 0), QColor(0, 255, 0), 0, "after the last stop");
}

// A brush built with no collection, or with a null one, reports an empty collection and paints
// nothing at all.
TEST(MarkupBrush, OneStopPaintsItsColourAndNoStopsPaintNothing) {
  const LinearGradientBrush one(Stops({{0.0, {255, 40, 80, 120}}}), 0.0);
  const QImage image = Paint(one);
  ExpectNear(image.pixelColor(0, 0), QColor(40, 80, 120), 0, "left");
  ExpectNear(image.pixelColor(kWidth - 1, 0), QColor(40, 80, 120), 0, "right");

  for (const LinearGradientBrush& none : {LinearGradientBrush(), LinearGradientBrush(nullptr, 0.0)}) {
    EXPECT_EQ(none.GradientStops()->Size(), 0u);
    const QImage untouched = Paint(none);
    EXPECT_EQ(untouched.pixelColor(kWidth / 2, kHeight / 2), kBackground);
  }
}

// Both stops have alpha 0, so the painted pixel must equal the background exactly.
TEST(MarkupBrush, TranslucentStopsKeepTheirAlpha) {
  const LinearGradientBrush brush(Stops({{0.0, {0, 255, 255, 255}}, {1.0, {0, 255, 255, 255}}}), 0.0);
  EXPECT_EQ(Paint(brush).pixelColor(kWidth / 2, 0), kBackground);
}

// The stops are appended with offsets 1.0 then 0.0 and keep that order. Index 2, one past the end,
// throws std::out_of_range.
TEST(MarkupBrush, StopCollectionKeepsOrderAndRefusesIndicesPastTheEnd) {
  const auto stops = Stops({{1.0, {255, 1, 1, 1}}, {0.0, {255, 2, 2, 2}}});
  ASSERT_EQ(stops->Size(), 2u);
  EXPECT_EQ(stops->GetAt(0)->Offset(), 1.0);
  EXPECT_EQ(stops->GetAt(1)->Color(), (Color{255, 2, 2, 2}));
  EXPECT_THROW((void)stops->GetAt(2), std::out_of_range);
}

}  // namespace
}  // namespace Markup
