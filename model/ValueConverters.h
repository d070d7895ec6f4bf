// Markup value converters that turn a colour of the image details into a
// brush and into a text. Values travel boxed in std::any: an empty any is
// null, a colour is a std::shared_ptr<IColor> (or of Color / GreyValueColor).
#pragma once

#include <any>
#include <cstdint>
#include <string>

#include "model/Colors.h"
#include "platform/markup/Color.h"

namespace Lumivex {

class IValueConverter {
 public:
  virtual ~IValueConverter() = default;
  virtual std::any Convert(const std::any& value, const std::wstring& targetType, const std::any& parameter,
                           const std::wstring& language) const = 0;
  virtual std::any ConvertBack(const std::any& value, const std::wstring& targetType, const std::any& parameter,
                               const std::wstring& language) const = 0;
};

// The colour behind a boxed value: null for an empty box; HResultError
// E_NOINTERFACE for anything that is not a colour.
std::shared_ptr<IColor> UnboxColor(const std::any& value);

// A colour channel as a byte: 255 x value in single precision; 255 and above
// give 255, 0 and below (and NaN) give 0, otherwise truncated toward zero.
uint8_t ChannelByte(float value);

// Each channel becomes a byte as 255 x value (single precision): 255 and above
// give 255, 0 and below (and NaN) give 0, otherwise truncated. Null is opaque black.
Markup::Color ToPlatformColor(const IColor* color);

// Gives a std::shared_ptr<Markup::SolidColorBrush>.
class ToBrushConverter final : public IValueConverter {
 public:
  std::any Convert(const std::any& value, const std::wstring& targetType, const std::any& parameter,
                   const std::wstring& language) const override;
  std::any ConvertBack(const std::any& value, const std::wstring& targetType, const std::any& parameter,
                       const std::wstring& language) const override;
};

// Gives a std::wstring: "0" for null, one number for equal red, green and
// blue, otherwise "(r, g, b)". Alpha is never shown.
class ToStringConverter final : public IValueConverter {
 public:
  std::any Convert(const std::any& value, const std::wstring& targetType, const std::any& parameter,
                   const std::wstring& language) const override;
  std::any ConvertBack(const std::any& value, const std::wstring& targetType, const std::any& parameter,
                       const std::wstring& language) const override;
};

}  // namespace Lumivex
