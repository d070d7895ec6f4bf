/*
 * Turns decoded image records into packed RGBA bytes or floats for the file writers, and gives the
 * small per-format helpers that readers and writers share. ReadPixel widens one pixel of a
 * supported DXGI format to four floats, copying grey formats into R, G and B with opaque alpha.
 * ForEachPixel walks an image row by row through rowPitch and hands each widened pixel to a
 * callback, so ToRgba8 and ToRgbaFloat differ only in how they store it. A format ReadPixel does
 * not list ends the walk at the first pixel with false.
 */
#include "platform/imaging/PixelConversion.h"

#include <bit>
#include <cmath>
#include <cstring>

namespace DirectX::detail {
namespace {

// Four channels in R, G, B, A order, whatever order the source format stores them in.
struct Pixel {
  float v[4];
};

// Copies through memcpy so a 16- or 32-bit value can be read from any byte address, in the
// machine's byte order.
template <class T>
T Load(const uint8_t* p) {
  T value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

// One pixel as four floats, and whether the format holds float values.
bool ReadPixel(DXGI_FORMAT format, const uint8_t* p, Pixel& out, bool& isFloat) {
  // UNORM codes become 0..1 by dividing by the largest code, so byte 255 and word 65535 both give
  // 1.0; f32 and f16 index components of 4 and 2 bytes.
  auto unorm8 = [&](int i) { return p[i] / 255.0f; };
  auto unorm16 = [&](int i) { return Load<uint16_t>(p + 2 * i) / 65535.0f; };
  auto f32 = [&](int i) { return Load<float>(p + 4 * i); };
  auto f16 = [&](int i) { return HalfToFloat(Load<uint16_t>(p + 2 * i)); };
  isFloat = false;
  switch (format) {
    case DXGI_FORMAT_R32G32B32A32_FLOAT:
      out = {{f32(0), f32(1), f32(2), f32(3)}};
      isFloat = true;
      return true;
    case DXGI_FORMAT_R32G32B32_FLOAT:
      out = {{f32(0), f32(1), f32(2), 1.0f}};
      isFloat = true;
      return true;
    case DXGI_FORMAT_R16G16B16A16_FLOAT:
      out = {{f16(0), f16(1), f16(2), f16(3)}};
      isFloat = true;
      return true;
    case DXGI_FORMAT_R32_FLOAT:
      out = {{f32(0), f32(0), f32(0), 1.0f}};
      isFloat = true;
      return true;
    case DXGI_FORMAT_R16_FLOAT:
      out = {{f16(0), f16(0), f16(0), 1.0f}};
      isFloat = true;
      return true;
    case DXGI_FORMAT_R8G8B8A8_UNORM:
    case DXGI_FORMAT_R8G8B8A8_UNORM_SRGB:
      out = {{unorm8(0), unorm8(1), unorm8(2), unorm8(3)}};
      return true;
    // BGRA bytes are swapped into RGBA order here, so callers never see the stored order.
    case DXGI_FORMAT_B8G8R8A8_UNORM:
      out = {{unorm8(2), unorm8(1), unorm8(0), unorm8(3)}};
      return true;
    case DXGI_FORMAT_B8G8R8X8_UNORM:
      out = {{unorm8(2), unorm8(1), unorm8(0), 1.0f}};
      return true;
    case DXGI_FORMAT_R16G16B16A16_UNORM:
      out = {{unorm16(0), unorm16(1), unorm16(2), unorm16(3)}};
      return true;
    case DXGI_FORMAT_R8_UNORM:
      out = {{unorm8(0), unorm8(0), unorm8(0), 1.0f}};
      return true;
    case DXGI_FORMAT_R16_UNORM:
      out = {{unorm16(0), unorm16(0), unorm16(0), 1.0f}};
      return true;
    // Any other format, including many that BitsPerPixel sizes, is reported as unconvertible.
    default:
      return false;
  }
}

template <class Emit>
bool ForEachPixel(const Image& image, Emit&& emit) {
  // Bytes per pixel, 0 for a format BitsPerPixel does not know; an image of zero width or height
  // emits nothing and still returns true.
  const size_t bytes = BitsPerPixel(image.format) / 8;
  if (bytes == 0 || !image.pixels) return false;
  Pixel pixel;
  bool isFloat = false;
  for (size_t y = 0; y < image.height; ++y) {
    const uint8_t* row = image.pixels + y * image.rowPitch;
    for (size_t x = 0; x < image.width; ++x) {
      if (!ReadPixel(image.format, row + x * bytes, pixel, isFloat)) return false;
      emit(pixel, isFloat);
    }
  }
  return true;
}

uint8_t UnormByte(float value) {
  // Written as !(value > 0) so that NaN as well as negatives gives 0; in range it rounds to
  // nearest, e.g. 0.5 gives 127.5 + 0.5, stored as 128.
  if (!(value > 0.0f)) return 0;
  if (value >= 1.0f) return 255;
  return static_cast<uint8_t>(value * 255.0f + 0.5f);
}

}  // namespace

float HalfToFloat(uint16_t half) {
  const uint32_t sign = uint32_t(half & 0x8000u) << 16;
  const uint32_t exponent = (half >> 10) & 0x1Fu;
  const uint32_t mantissa = half & 0x3FFu;
  // Zero and subnormal halves are the mantissa times 2^-24, e.g. mantissa 1 gives about 5.96e-8.
  if (exponent == 0) {
    float value = std::ldexp(static_cast<float>(mantissa), -24);
    return sign ? -value : value;
  }
  // Exponent 31 is infinity or NaN, kept with its payload shifted into place.
  if (exponent == 31) return std::bit_cast<float>(sign | 0x7F800000u | (mantissa << 13));
  // Rebiases the exponent from 15 to 127 by adding 112: 0x3C00 has exponent 15 and mantissa 0,
  // giving 127 << 23, which is 1.0f.
  return std::bit_cast<float>(sign | ((exponent + 112) << 23) | (mantissa << 13));
}

size_t ComponentBytes(Component kind) { return kind == Component::Unorm8 ? 1 : kind == Component::Float ? 4 : 2; }

DXGI_FORMAT FormatFor(Component kind, bool grey) {
  switch (kind) {
    case Component::Unorm8:
      return grey ? DXGI_FORMAT_R8_UNORM : DXGI_FORMAT_R8G8B8A8_UNORM;
    case Component::Unorm16:
      return grey ? DXGI_FORMAT_R16_UNORM : DXGI_FORMAT_R16G16B16A16_UNORM;
    case Component::Half:
      return grey ? DXGI_FORMAT_R16_FLOAT : DXGI_FORMAT_R16G16B16A16_FLOAT;
    default:
      return grey ? DXGI_FORMAT_R32_FLOAT : DXGI_FORMAT_R32G32B32A32_FLOAT;
  }
}

// Writes in the machine's byte order; the caller must give room for ComponentBytes(kind) bytes.
// 0x3C00 is 1.0 as a half.
void StoreOne(uint8_t* component, Component kind) {
  switch (kind) {
    case Component::Unorm8:
      component[0] = 0xFF;
      break;
    case Component::Unorm16: {
      const uint16_t one = 0xFFFF;
      std::memcpy(component, &one, 2);
      break;
    }
    case Component::Half: {
      const uint16_t one = 0x3C00;
      std::memcpy(component, &one, 2);
      break;
    }
    case Component::Float: {
      const float one = 1.0f;
      std::memcpy(component, &one, 4);
      break;
    }
  }
}

uint8_t LinearToSrgbByte(float linear) {
  if (!(linear > 0.0f)) return 0;
  if (linear >= 1.0f) return 255;
  // Example: linear 0.5 encodes to about 0.735 and then to byte 188; at or below 0.0031308 the
  // curve is the straight 12.92 slope.
  float encoded = linear <= 0.0031308f ? 12.92f * linear : 1.055f * std::pow(linear, 1.0f / 2.4f) - 0.055f;
  return UnormByte(encoded);
}

bool ToRgba8(const Image& image, std::vector<uint8_t>& rgba) {
  rgba.clear();
  rgba.reserve(image.width * image.height * 4);
  return ForEachPixel(image, [&](const Pixel& p, bool isFloat) {
    // Colour channels of float formats go through the sRGB curve; UNORM ones keep their stored
    // code, scaled back to a byte.
    for (int c = 0; c < 3; ++c) rgba.push_back(isFloat ? LinearToSrgbByte(p.v[c]) : UnormByte(p.v[c]));
    rgba.push_back(UnormByte(p.v[3]));
  });
}

bool ToRgbaFloat(const Image& image, std::vector<float>& rgba) {
  rgba.clear();
  rgba.reserve(image.width * image.height * 4);
  // Values are copied unclamped, so float values above 1 survive.
  return ForEachPixel(image, [&](const Pixel& p, bool) { rgba.insert(rgba.end(), p.v, p.v + 4); });
}

}  // namespace DirectX::detail
