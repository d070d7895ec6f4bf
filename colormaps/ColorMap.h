// A named colour map: an ordered list of evenly spaced RGBA stops, rendered as
// a GPU lookup texture, as a gradient brush and, in list controls, as its name.
//
// Maps are reference-counted runtime objects: made with std::make_shared and
// held as std::shared_ptr; two handles name the same map when their pointers
// are equal. A map never changes after construction, so one instance is
// shared by the UI thread and the processing workers without a lock.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "gpu/RenderTexture.h"
#include "platform/d3d11/D3D11.h"
#include "platform/markup/Brush.h"
#include "platform/markup/CustomPropertyProvider.h"

namespace Lumivex {

// Linear red, green, blue and alpha in 0..1. Packed without gaps, so an array
// of stops is the row of an R32G32B32A32_FLOAT texture as it stands.
struct ColorMapStop {
  float red;
  float green;
  float blue;
  float alpha;

  bool operator==(const ColorMapStop&) const = default;
};
static_assert(sizeof(ColorMapStop) == 16);

// Of n stops, stop i sits at position i / (n - 1).
class ColorMap final : public Markup::ICustomPropertyProvider {
 public:
  // "Invalid", without stops.
  ColorMap();
  ColorMap(std::vector<ColorMapStop> stops, std::wstring name);

  // Horizontal gradient from offset 0 (left) to 1 (right), one gradient stop
  // per map stop; always opaque, the map's alpha is not used. UI thread only.
  std::shared_ptr<Markup::Brush> GetBrush(bool reversed) const;

  // Re-creates `target` as an n x 1 R32G32B32A32_FLOAT texture whose texel i
  // holds stop i (stop n - 1 - i when reversed). Returns the creation's
  // HRESULT: a failure leaves `target` without views, a map without stops
  // gives E_INVALIDARG. Takes no lock; the caller serialises device use.
  [[nodiscard]] HRESULT CreateTexture(ID3D11Device* device, RenderTexture& target, bool reversed) const;

  // A new map on every call: the built-in map of exactly this name (case
  // matters), or the first built-in map, "blkCustom", for any other name.
  // Safe from any thread.
  static std::shared_ptr<ColorMap> FromName(const std::wstring& name);

  const std::vector<ColorMapStop>& GetStops() const { return stops; }

  // Both raise HResultError(E_NOTIMPL): a map has no custom properties.
  std::shared_ptr<Markup::ICustomProperty> GetCustomProperty(const std::wstring& name) const override;
  std::shared_ptr<Markup::ICustomProperty> GetIndexedProperty(const std::wstring& name,
                                                              const Markup::TypeName& type) const override;
  // The map's name.
  std::wstring GetStringRepresentation() const override;
  // Empty name, primitive kind.
  Markup::TypeName Type() const override;

 private:
  const std::vector<ColorMapStop> stops;
  const std::wstring name;
};

}  // namespace Lumivex
