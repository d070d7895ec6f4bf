// The decisions of the pointer handler that need no device: which light
// source lies under the pointer, what the handler draws and presents for a
// hover, and the read-out text.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui/PointerRoutedEventArgs.h"

namespace Lumivex {

// Normalised pixel centres of each light source, and their luminances.
using LightSourcePositions = std::vector<std::vector<std::pair<float, float>>>;
using LightSourceLuminances = std::vector<std::vector<float>>;

struct HoverResult {
  int32_t found = -1;              // the nearest light source within the radius, or -1
  float luminance = 0.0f;          // of the position of `found` that decided it
  bool hit = false;                // some light source lies within the radius
  std::vector<bool> glareEnabled;  // one per light source: false under the pointer
};

// The pointer at (x, y) in image pixels of a width x height image. A source is
// hit when one of its pixels lies strictly within pointerRadius; its first
// such pixel alone competes for the nearest. Raises std::out_of_range when a
// deciding position has no luminance entry.
HoverResult TestHover(const LightSourcePositions& positions, const LightSourceLuminances& luminances,
                      int32_t pointerRadius, float x, float y, uint32_t width, uint32_t height);

enum class GlareLens { None, ToneMapped, BrightPixels };
enum class PointerCursorKind { Arrow, Custom };

struct PointerActions {
  bool recompose = false;  // the glare image from the enabled sources
  GlareLens lens = GlareLens::None;
  bool circleAndReadOut = false;  // the panel's children
  bool represent = false;         // the current result again, erasing an old lens
  PointerCursorKind cursor = PointerCursorKind::Arrow;

  bool operator==(const PointerActions&) const = default;
};

// Modifiers count only as exactly Control or exactly Shift.
PointerActions DecidePointerActions(ui::VirtualKeyModifiers modifiers, bool hit, bool flagsChanged, bool glareShown);

// "\nGlare <index>\nDataVal=<luminance, two decimals>", with a decimal point
// whatever the process's locale.
std::wstring FormatGlareReadOut(int32_t index, float luminance);

}  // namespace Lumivex
