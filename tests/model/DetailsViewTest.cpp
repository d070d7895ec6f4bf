/*
 * Checks the colour model and the view-model parts that display it. It covers Color and
 * GreyValueColor through their shared IColor interface, and the converters that turn an IColor
 * held in a std::any into platform bytes, text or a brush, and back again. It also covers the
 * image-details view's properties and the markup colour struct's channel order. Colours are built
 * as shared_ptr<IColor>, so each std::any holds exactly that type, which the any_cast back to
 * shared_ptr<IColor> needs. The byte cases trace the conversion rule, and the last converter test
 * fixes the error code for a value that is not a colour.
 */
#include <gtest/gtest.h>

#include <QColor>
#include <any>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "model/Colors.h"
#include "model/ImageDetailsView.h"
#include "model/ValueConverters.h"
#include "platform/d3d11/ComBase.h"
#include "platform/markup/Brush.h"
#include "platform/markup/Color.h"

namespace Lumivex {
namespace {

// Both kinds start as opaque black. Setting one colour channel of a GreyValueColor moves all three
// but leaves alpha alone, while Color's channels stay apart.
TEST(Colors, StartOpaqueBlackAndGreyValuesShareOneValue) {
  Color color;
  GreyValueColor grey;
  // Reading through const IColor pointers checks the values as the converters read them, since
  // ToPlatformColor takes an IColor pointer.
  for (const IColor* c : {static_cast<const IColor*>(&color), static_cast<const IColor*>(&grey)}) {
    EXPECT_EQ(c->Red(), 0.0f);
    EXPECT_EQ(c->Green(), 0.0f);
    EXPECT_EQ(c->Blue(), 0.0f);
    EXPECT_EQ(c->Alpha(), 1.0f);
  }
  grey.Green(0.3f);
  EXPECT_EQ(grey.Red(), 0.3f);
  EXPECT_EQ(grey.Blue(), 0.3f);
  EXPECT_EQ(grey.Alpha(), 1.0f);
  color.Green(0.3f);
  EXPECT_EQ(color.Red(), 0.0f);
}

// Returns shared_ptr<IColor> so that a std::any made from it holds that exact type; an any holding
// shared_ptr<Color> would not any_cast to shared_ptr<IColor>.
std::shared_ptr<IColor> MakeColor(float r, float g, float b, float a) {
  auto color = std::make_shared<Color>();
  color->Red(r);
  color->Green(g);
  color->Blue(b);
  color->Alpha(a);
  return color;
}

TEST(ValueConverters, ToPlatformColorByteRule) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float r, g, b, a;
    Markup::Color expected;  // A, R, G, B
  };
  const Case cases[] = {
      {1.0f, 0.5f, 0.0f, 1.0f, {255, 255, 127, 0}},
      {2.0f, -1.0f, 0.999f, 0.5f, {127, 255, 0, 254}},
      {nan, 1e30f, -1e30f, nan, {0, 0, 255, 0}},
      {0.01f, 0.9999f, 0.0039f, 0.0f, {0, 2, 254, 0}},
  };
  for (const Case& c : cases) {
    const auto color = MakeColor(c.r, c.g, c.b, c.a);
    // Streaming the four inputs names the failing row in the failure message.
    EXPECT_EQ(ToPlatformColor(color.get()), c.expected) << c.r << " " << c.g << " " << c.b << " " << c.a;
  }
  // A null colour maps to opaque black, not to all zeros.
  EXPECT_EQ(ToPlatformColor(nullptr), (Markup::Color{255, 0, 0, 0}));
}

TEST(ValueConverters, ToStringShowsOneNumberForGreysAndThreeOtherwise) {
  ToStringConverter converter;
  auto text = [&](const std::any& value) {
    // Convert returns a std::any; any_cast to wstring throws std::bad_any_cast if the result holds
    // another type, which fails the test.
    return std::any_cast<std::wstring>(converter.Convert(value, L"", {}, L""));
  };
  auto grey = std::make_shared<GreyValueColor>();
  grey->Red(0.3f);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // An empty std::any gives the text 0.
  EXPECT_EQ(text(std::any{}), L"0");
  EXPECT_EQ(text(std::shared_ptr<IColor>(grey)), L"0.3");
  // A shared_ptr<GreyValueColor> that was not first turned into shared_ptr<IColor> is accepted as
  // well.
  EXPECT_EQ(text(grey), L"0.3");
  EXPECT_EQ(text(MakeColor(2.5f, 2.5f, 2.5f, 0.0f)), L"2.5");
  EXPECT_EQ(text(MakeColor(1.0f, 0.5f, 0.0f, 1.0f)), L"(1, 0.5, 0)");
  // Three NaN channels print as a triple. That fits greys being found by comparing channels, since
  // NaN never compares equal.
  EXPECT_EQ(text(MakeColor(nan, nan, nan, 1.0f)), L"(nan, nan, nan)");
  // Large values take exponent form: 1e6 prints as 1e+06.
  EXPECT_EQ(text(MakeColor(1.0e6f, 1.0f, 1.0f, 1.0f)), L"(1e+06, 1, 1)");
  // Two equal channels are not a grey: the third must match as well.
  EXPECT_EQ(text(MakeColor(0.5f, 0.5f, 0.25f, 1.0f)), L"(0.5, 0.5, 0.25)");
}

// ToBrushConverter makes a SolidColorBrush by the same byte rule and gives black for an empty
// value. ConvertBack on both converters returns the very shared_ptr it was given.
TEST(ValueConverters, BrushOfTheColourAndTheVeryObjectBack) {
  ToBrushConverter brushes;
  ToStringConverter texts;
  const std::any color = MakeColor(1.0f, 0.5f, 0.0f, 1.0f);
  const auto brush = std::any_cast<std::shared_ptr<Markup::SolidColorBrush>>(brushes.Convert(color, L"", {}, L""));
  EXPECT_EQ(brush->Color(), (Markup::Color{255, 255, 127, 0}));
  const auto black = std::any_cast<std::shared_ptr<Markup::SolidColorBrush>>(brushes.Convert({}, L"", {}, L""));
  EXPECT_EQ(black->Color(), (Markup::Color{255, 0, 0, 0}));

  const auto original = std::any_cast<std::shared_ptr<IColor>>(color);
  for (const IValueConverter* converter :
       {static_cast<const IValueConverter*>(&brushes), static_cast<const IValueConverter*>(&texts)}) {
    // Comparing shared_ptrs checks that it is the same object, not just equal channel values.
    EXPECT_EQ(std::any_cast<std::shared_ptr<IColor>>(converter->ConvertBack(color, L"", {}, L"")), original);
  }
}

// A value of any other type makes both converters throw HResultError with E_NOINTERFACE;
// ADD_FAILURE records a converter that returns instead.
TEST(ValueConverters, ANonColourIsAnInvalidCast) {
  ToBrushConverter brushes;
  ToStringConverter texts;
  for (const IValueConverter* converter :
       {static_cast<const IValueConverter*>(&brushes), static_cast<const IValueConverter*>(&texts)}) {
    try {
      converter->Convert(std::wstring(L"red"), L"", {}, L"");
      ADD_FAILURE() << "no error";
    } catch (const HResultError& error) {
      EXPECT_EQ(error.Code(), E_NOINTERFACE);
    }
  }
}

// A fresh view has empty strings, zero sizes and null colour handles. Each of the eleven colour
// properties then gets its own new GreyValueColor, so a getter that read a neighbouring property's
// field would return the wrong pointer.
TEST(ImageDetailsView, StartsEmptyAndKeepsEachValueInItsOwnProperty) {
  ImageDetailsView view;
  using Getter = ImageDetailsView::ColorHandle (ImageDetailsView::*)() const;
  using Setter = void (ImageDetailsView::*)(ImageDetailsView::ColorHandle);
  // The explicit member-pointer types pick the const getter and the ColorHandle setter out of each
  // overloaded pair.
  const std::pair<Getter, Setter> colours[] = {
      {&ImageDetailsView::MaxRed, &ImageDetailsView::MaxRed},
      {&ImageDetailsView::MaxGreen, &ImageDetailsView::MaxGreen},
      {&ImageDetailsView::MaxBlue, &ImageDetailsView::MaxBlue},
      {&ImageDetailsView::MaxLuminance, &ImageDetailsView::MaxLuminance},
      {&ImageDetailsView::MinRed, &ImageDetailsView::MinRed},
      {&ImageDetailsView::MinGreen, &ImageDetailsView::MinGreen},
      {&ImageDetailsView::MinBlue, &ImageDetailsView::MinBlue},
      {&ImageDetailsView::MinLuminance, &ImageDetailsView::MinLuminance},
      {&ImageDetailsView::AverageColor, &ImageDetailsView::AverageColor},
      {&ImageDetailsView::AverageLuminance, &ImageDetailsView::AverageLuminance},
      {&ImageDetailsView::LogAverageLuminance, &ImageDetailsView::LogAverageLuminance},
  };
  EXPECT_EQ(view.FileName(), L"");
  EXPECT_EQ(view.FileType(), L"");
  EXPECT_EQ(view.Format(), L"");
  EXPECT_EQ(view.Width(), 0u);
  EXPECT_EQ(view.Height(), 0u);
  for (const auto& [get, set] : colours) EXPECT_EQ((view.*get)(), nullptr);

  view.FileName(L"name");
  view.FileType(L".type");
  view.Format(L"format");
  view.Width(640);
  view.Height(480);
  // held keeps the handles in table order for the pointer comparison at the end.
  std::vector<ImageDetailsView::ColorHandle> held;
  for (const auto& [get, set] : colours) {
    held.push_back(std::make_shared<GreyValueColor>());
    (view.*set)(held.back());
  }
  EXPECT_EQ(view.FileName(), L"name");
  EXPECT_EQ(view.FileType(), L".type");
  EXPECT_EQ(view.Format(), L"format");
  EXPECT_EQ(view.Width(), 640u);
  EXPECT_EQ(view.Height(), 480u);
  for (size_t i = 0; i < std::size(colours); ++i) EXPECT_EQ((view.*colours[i].first)(), held[i]) << "colour " << i;
}

// Color stores each channel as given, with alpha 2.0 left unclamped. In a GreyValueColor, Blue set
// to 3.0 is read back from Red, while alpha stays separate.
TEST(Colors, EachChannelKeepsItsOwnValue) {
  Color color;
  color.Red(0.25f);
  color.Green(0.5f);
  color.Blue(0.75f);
  color.Alpha(2.0f);
  EXPECT_EQ(color.Red(), 0.25f);
  EXPECT_EQ(color.Green(), 0.5f);
  EXPECT_EQ(color.Blue(), 0.75f);
  EXPECT_EQ(color.Alpha(), 2.0f);
  GreyValueColor grey;
  grey.Alpha(0.5f);
  grey.Blue(3.0f);
  EXPECT_EQ(grey.Red(), 3.0f);
  EXPECT_EQ(grey.Alpha(), 0.5f);
}

TEST(MarkupColors, NamedColoursHaveThePlatformsChannels) {
  // Gray is the platform's #FF808080: opaque, each colour channel 128.
  const Markup::Color gray = Markup::Colors::Gray;
  EXPECT_EQ(gray.A, 255);
  EXPECT_EQ(gray.R, 128);
  EXPECT_EQ(gray.G, 128);
  EXPECT_EQ(gray.B, 128);
  // Each member lands in the colour channel of its name.
  const QColor converted = Markup::ToQColor(Markup::Color{10, 20, 30, 40});
  EXPECT_EQ(converted.alpha(), 10);
  EXPECT_EQ(converted.red(), 20);
  EXPECT_EQ(converted.green(), 30);
  EXPECT_EQ(converted.blue(), 40);
}

}  // namespace
}  // namespace Lumivex
