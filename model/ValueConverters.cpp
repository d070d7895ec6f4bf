/*
 * Turns colours boxed in std::any into brushes and text for markup binding. UnboxColor takes the
 * shared colour out of the box, ChannelByte and ToPlatformColor map float channels to bytes, and
 * the two converters build a SolidColorBrush or a wstring from that. Neither ConvertBack undoes
 * its Convert; each returns the value it was given.
 */
#include "model/ValueConverters.h"

#include <cmath>
#include <memory>
#include <sstream>

#include "platform/d3d11/ComBase.h"
#include "platform/markup/Brush.h"

namespace Lumivex {

// For example, 0.5 gives 127.5, truncated to 127; 1.2 gives 306, clamped to 255; -0.1 gives 0. The
// upper test comes first, so infinity gives 255.
uint8_t ChannelByte(float value) {
  const float v = 255.0f * value;
  if (v >= 255.0f) return 255;
  // NaN fails both tests; truncating it would be undefined, so it reads as 0.
  if (!(v > 0.0f)) return 0;
  return static_cast<uint8_t>(v);
}

namespace {

// The default textual form of a 32-bit float ("1", "0.5", "1e+06").
std::wstring FloatText(float value) {
  std::wostringstream text;
  text << value;
  return text.str();
}

}  // namespace

// std::any_cast matches only the exact stored type, so shared pointers to Color or GreyValueColor
// are not found by the IColor cast and each needs its own test.
std::shared_ptr<IColor> UnboxColor(const std::any& value) {
  if (!value.has_value()) return nullptr;
  if (const auto* color = std::any_cast<std::shared_ptr<IColor>>(&value)) return *color;
  if (const auto* color = std::any_cast<std::shared_ptr<Color>>(&value)) return *color;
  if (const auto* color = std::any_cast<std::shared_ptr<GreyValueColor>>(&value)) return *color;
  throw HResultError(E_NOINTERFACE);
}

// Bytes go in alpha, red, green, blue order, so null is alpha 255 with all channels 0.
Markup::Color ToPlatformColor(const IColor* color) {
  if (!color) return Markup::Color{255, 0, 0, 0};
  return Markup::Color{ChannelByte(color->Alpha()), ChannelByte(color->Red()), ChannelByte(color->Green()),
                       ChannelByte(color->Blue())};
}

// Target type, parameter and language are ignored. A non-colour box lets UnboxColor's HResultError
// reach the caller.
std::any ToBrushConverter::Convert(const std::any& value, const std::wstring&, const std::any&,
                                   const std::wstring&) const {
  const std::shared_ptr<IColor> color = UnboxColor(value);
  return std::make_shared<Markup::SolidColorBrush>(ToPlatformColor(color.get()));
}

std::any ToBrushConverter::ConvertBack(const std::any& value, const std::wstring&, const std::any&,
                                       const std::wstring&) const {
  return value;
}

std::any ToStringConverter::Convert(const std::any& value, const std::wstring&, const std::any&,
                                    const std::wstring&) const {
  const std::shared_ptr<IColor> color = UnboxColor(value);
  if (!color) return std::wstring(L"0");
  const float red = color->Red();
  const float green = color->Green();
  const float blue = color->Blue();
  // Exact float equality: (0.5, 0.5, 0.5) gives "0.5", while (1, 0.5, 0) gives "(1, 0.5, 0)".
  if (red == green && green == blue) return FloatText(red);
  return L"(" + FloatText(red) + L", " + FloatText(green) + L", " + FloatText(blue) + L")";
}

std::any ToStringConverter::ConvertBack(const std::any& value, const std::wstring&, const std::any&,
                                        const std::wstring&) const {
  return value;
}

}  // namespace Lumivex
