// The application's built-in colour maps, identified by catalogue index.
#pragma once

#include <cstdint>
#include <memory>

#include "colormaps/ColorMap.h"

namespace Lumivex {

inline constexpr uint32_t kBuiltInColorMapCount = 66;

// A new map on every call ("blkCustom" at 0, "gist_ncar" at 65); null for an
// index of 66 or more. Safe from any thread.
std::shared_ptr<ColorMap> CreateColorMap(uint32_t index);

}  // namespace Lumivex
