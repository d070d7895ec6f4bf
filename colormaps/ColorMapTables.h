// Constant stop tables of the built-in colour maps, in catalogue order.
#pragma once

#include <array>
#include <cstddef>
#include <cstring>
#include <span>
#include <string>

namespace Lumivex::ColorMapTables {

// Red, green and blue of one stop; every built-in map is opaque.
struct Rgb {
  float red;
  float green;
  float blue;
};

struct Entry {
  const char* name;  // ASCII
  std::span<const Rgb> stops;

  std::wstring WideName() const { return std::wstring(name, name + std::strlen(name)); }
};

inline constexpr std::size_t kCount = 66;

// Index i of the catalogue is the map that CreateColorMap(i) builds.
extern const std::array<Entry, kCount> kCatalogue;

// Hand-written tables (the others are generated from matplotlib).
extern const Rgb kBlkCustom[256];
extern const Rgb kMagma[256];
extern const Rgb kRdYlBu[8];

}  // namespace Lumivex::ColorMapTables
