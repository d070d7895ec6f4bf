/*
 * Implements how a colour map is rendered and how a built-in map is looked up by name. The same
 * stop list feeds both outputs: the gradient brush places stop i at offset i/(n-1), and the
 * one-row float texture takes the stops' bytes as they lie in memory. A name goes through a table
 * built once from the catalogue, and the matching index is handed to CreateColorMap, so each
 * lookup returns a new map.
 */
#include "colormaps/ColorMap.h"

#include <cstdint>
#include <map>
#include <utility>

#include "colormaps/BuiltInColorMaps.h"
#include "colormaps/ColorChannel.h"
#include "colormaps/ColorMapTables.h"
#include "platform/markup/LinearGradientBrush.h"

namespace Lumivex {

namespace {

// Built-in map names to their catalogue index, compared code unit by code unit.
using NameTable = std::map<std::wstring, uint32_t>;

NameTable BuildNameTable() {
  NameTable table;
  // emplace keeps the first index if two catalogue names were ever equal.
  for (uint32_t index = 0; index < kBuiltInColorMapCount; ++index)
    table.emplace(ColorMapTables::kCatalogue[index].WideName(), index);
  return table;
}

}  // namespace

ColorMap::ColorMap() : name(L"Invalid") {}

ColorMap::ColorMap(std::vector<ColorMapStop> stops, std::wstring name)
    : stops(std::move(stops)), name(std::move(name)) {}

std::shared_ptr<Markup::Brush> ColorMap::GetBrush(bool reversed) const {
  auto collection = std::make_shared<Markup::GradientStopCollection>();
  const size_t n = stops.size();
  for (size_t i = 0; i < n; ++i) {
    auto gradientStop = std::make_shared<Markup::GradientStop>();
    // With 5 stops the offsets are 0, 0.25, 0.5, 0.75 and 1. A single stop sits at 0 instead of
    // dividing by zero.
    gradientStop->Offset(n > 1 ? static_cast<double>(i) / static_cast<double>(n - 1) : 0.0);
    // Reversing changes which stop fills each offset, while the offsets stay in ascending order.
    const ColorMapStop& stop = stops[reversed ? n - 1 - i : i];
    gradientStop->Color(
        {255, ColorChannelToByte(stop.red), ColorChannelToByte(stop.green), ColorChannelToByte(stop.blue)});
    collection->Append(std::move(gradientStop));
  }
  return std::make_shared<Markup::LinearGradientBrush>(std::move(collection), 0.0);
}

HRESULT ColorMap::CreateTexture(ID3D11Device* device, RenderTexture& target, bool reversed) const {
  std::vector<ColorMapStop> reversedStops;
  const ColorMapStop* source = stops.data();
  if (reversed) {
    // The copy is needed because the initial data must be one contiguous row already in texel
    // order.
    reversedStops.assign(stops.rbegin(), stops.rend());
    source = reversedStops.data();
  }
  const auto width = static_cast<uint32_t>(stops.size());
  // Each stop is 16 bytes, so 256 stops give a 4096-byte row. That value also serves as the slice
  // pitch of the one-pixel-high texture.
  const auto pitch = static_cast<UINT>(width * sizeof(ColorMapStop));
  const D3D11_SUBRESOURCE_DATA initialData{source, pitch, pitch};
  // A width of 0 is refused by the creation itself, which also drops the
  // target's previous texture, so no stale map stays bound.
  return target.Create(device, width, 1, DXGI_FORMAT_R32G32B32A32_FLOAT, DXGI_FORMAT_UNKNOWN, &initialData);
}

std::shared_ptr<ColorMap> ColorMap::FromName(const std::wstring& name) {
  // Built inside the thread-safe initialisation of a local static, read-only after.
  static const NameTable table = BuildNameTable();
  const auto found = table.find(name);
  return CreateColorMap(found == table.end() ? 0 : found->second);
}

std::shared_ptr<Markup::ICustomProperty> ColorMap::GetCustomProperty(const std::wstring&) const {
  throw HResultError(E_NOTIMPL);
}

std::shared_ptr<Markup::ICustomProperty> ColorMap::GetIndexedProperty(const std::wstring&,
                                                                      const Markup::TypeName&) const {
  throw HResultError(E_NOTIMPL);
}

std::wstring ColorMap::GetStringRepresentation() const { return name; }

Markup::TypeName ColorMap::Type() const { return {}; }

}  // namespace Lumivex
