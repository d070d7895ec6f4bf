/*
 * Decides, without any device, what a pointer hover means. TestHover maps each source's normalised
 * positions to pixels and finds the sources within the pointer's radius. DecidePointerActions
 * turns that hit, the modifiers and the flag state into a cursor, a lens and redraw choices, and
 * FormatGlareReadOut writes the text shown for the found source.
 */
#include "engine/PointerInteraction.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace Lumivex {

HoverResult TestHover(const LightSourcePositions& positions, const LightSourceLuminances& luminances,
                      int32_t pointerRadius, float x, float y, uint32_t width, uint32_t height) {
  HoverResult result;
  result.glareEnabled.assign(positions.size(), true);
  const float radius = static_cast<float>(pointerRadius);
  const float r2 = radius * radius;
  float best = std::numeric_limits<float>::max();
  const float w = static_cast<float>(width);
  const float h = static_cast<float>(height);
  for (size_t i = 0; i < positions.size(); ++i) {
    for (size_t j = 0; j < positions[i].size(); ++j) {
      // The pixel the position was made from, as the light-source masks map it.
      const float px = std::floor(positions[i][j].first * w);
      const float py = std::floor(positions[i][j].second * h);
      const float d2 = (px - x) * (px - x) + (py - y) * (py - y);
      // Squared distances avoid a square root; a distance equal to the radius, or a NaN, is not
      // within.
      if (!(r2 > d2)) continue;
      // The strict comparison keeps the earlier source on a tie.
      if (d2 < best) {
        best = d2;
        result.found = static_cast<int32_t>(i);
        result.luminance = luminances.at(i).at(j);
      }
      result.glareEnabled[i] = false;
      result.hit = true;
      break;  // later positions of this source are not tested
    }
  }
  return result;
}

PointerActions DecidePointerActions(ui::VirtualKeyModifiers modifiers, bool hit, bool flagsChanged, bool glareShown) {
  // Exact equality: Control held with Shift counts as neither.
  const bool control = modifiers == ui::VirtualKeyModifiers::Control;
  const bool shift = modifiers == ui::VirtualKeyModifiers::Shift;
  PointerActions actions;
  actions.recompose = flagsChanged && glareShown;
  // Shift without a hit also lands here and gets the arrow.
  if (!hit && !control) {
    actions.cursor = PointerCursorKind::Arrow;
    actions.represent = !flagsChanged;
    return actions;
  }
  actions.cursor = PointerCursorKind::Custom;
  if (control) {
    actions.lens = GlareLens::ToneMapped;
  } else if (shift) {
    actions.lens = GlareLens::BrightPixels;
  } else {
    actions.circleAndReadOut = true;
    actions.represent = !flagsChanged;
  }
  return actions;
}

std::wstring FormatGlareReadOut(int32_t index, float luminance) {
  // to_chars ignores the locale, unlike printf and the streams.
  char number[400];  // the longest float in fixed notation fits
  // Fixed notation rounds to two decimals: 1234.5678f reads 1234.57.
  const auto end =
      std::to_chars(number, number + sizeof number, static_cast<double>(luminance), std::chars_format::fixed, 2);
  std::wstring text = L"\nGlare " + std::to_wstring(index) + L"\nDataVal=";
  text.append(number, end.ptr);
  return text;
}

}  // namespace Lumivex
