#include <gtest/gtest.h>

#include <any>
#include <cmath>
#include <limits>

#include "model/Colors.h"
#include "model/ValueConverters.h"
#include "platform/d3d11/ComBase.h"
#include "platform/markup/Brush.h"

namespace Lumivex {
namespace {

TEST(Colors, StartOpaqueBlackAndGreyValuesShareOneValue) {
  Color color;
  GreyValueColor grey;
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
    EXPECT_EQ(ToPlatformColor(color.get()), c.expected) << c.r << " " << c.g << " " << c.b << " " << c.a;
  }
  EXPECT_EQ(ToPlatformColor(nullptr), (Markup::Color{255, 0, 0, 0}));
}

TEST(ValueConverters, ToStringShowsOneNumberForGreysAndThreeOtherwise) {
  ToStringConverter converter;
  auto text = [&](const std::any& value) {
    return std::any_cast<std::wstring>(converter.Convert(value, L"", {}, L""));
  };
  auto grey = std::make_shared<GreyValueColor>();
  grey->Red(0.3f);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(text(std::any{}), L"0");
  EXPECT_EQ(text(std::shared_ptr<IColor>(grey)), L"0.3");
  EXPECT_EQ(text(grey), L"0.3");
  EXPECT_EQ(text(MakeColor(2.5f, 2.5f, 2.5f, 0.0f)), L"2.5");
  EXPECT_EQ(text(MakeColor(1.0f, 0.5f, 0.0f, 1.0f)), L"(1, 0.5, 0)");
  EXPECT_EQ(text(MakeColor(nan, nan, nan, 1.0f)), L"(nan, nan, nan)");
  EXPECT_EQ(text(MakeColor(1.0e6f, 1.0f, 1.0f, 1.0f)), L"(1e+06, 1, 1)");
}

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
    EXPECT_EQ(std::any_cast<std::shared_ptr<IColor>>(converter->ConvertBack(color, L"", {}, L"")), original);
  }
}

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

}  // namespace
}  // namespace Lumivex
