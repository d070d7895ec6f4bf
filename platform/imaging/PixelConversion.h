// Conversions of image records into the pixel layouts the file writers take.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/imaging/DirectXTex.h"

namespace DirectX::detail {

// The sRGB curve of a linear value, as a byte (values outside 0..1 and NaN clamp).
uint8_t LinearToSrgbByte(float linear);

// RGBA bytes, 4 a pixel, rows packed: float formats through the sRGB curve,
// UNORM formats scaled as they are (alpha always linear). False for a format
// that cannot be converted.
bool ToRgba8(const Image& image, std::vector<uint8_t>& rgba);

// RGBA floats, 4 a pixel, rows packed; UNORM values become 0..1 unchanged.
bool ToRgbaFloat(const Image& image, std::vector<float>& rgba);

float HalfToFloat(uint16_t half);

enum class Component { Unorm8, Unorm16, Half, Float };
size_t ComponentBytes(Component kind);
// The format of grey or RGBA pixels of `kind` components.
DXGI_FORMAT FormatFor(Component kind, bool grey);
// Stores the value 1 (opaque alpha) in one component.
void StoreOne(uint8_t* component, Component kind);

}  // namespace DirectX::detail
