/*
 * Builds a fresh ColorMap from the catalogue entry at an index, widening each stored RGB stop to
 * an opaque RGBA stop.
 */
#include "colormaps/BuiltInColorMaps.h"

#include <vector>

#include "colormaps/ColorMapTables.h"

namespace Lumivex {

// Ties the public count to the catalogue length, so every index that passes the bound check reads
// a real entry.
static_assert(ColorMapTables::kCount == kBuiltInColorMapCount);

std::shared_ptr<ColorMap> CreateColorMap(uint32_t index) {
  if (index >= kBuiltInColorMapCount) return nullptr;
  const ColorMapTables::Entry& entry = ColorMapTables::kCatalogue[index];
  std::vector<ColorMapStop> stops;
  stops.reserve(entry.stops.size());
  for (const ColorMapTables::Rgb& rgb : entry.stops) stops.push_back({rgb.red, rgb.green, rgb.blue, 1.0f});
  return std::make_shared<ColorMap>(std::move(stops), entry.WideName());
}

}  // namespace Lumivex
