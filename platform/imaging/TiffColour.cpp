/*
 * Turns colour that the TIFF library returns into straight-alpha sRGB, in place. Get and Set read
 * and write one component of any Component kind as a float, with the unorm kinds scaled to 0..1.
 * ForEachPixel walks each row from its rowPitch start. CieLabToSrgb and Unpremultiply use it to
 * rewrite every pixel where it lies.
 */
#include "platform/imaging/TiffColour.h"

#include <Imath/half.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace DirectX::detail {
namespace {

// memcpy reads components that may not be aligned. Unorm16 32768 gives about 0.50001.
float Get(const uint8_t* p, Component kind) {
  switch (kind) {
    case Component::Unorm8:
      return p[0] / 255.0f;
    case Component::Unorm16: {
      uint16_t v;
      std::memcpy(&v, p, 2);
      return v / 65535.0f;
    }
    case Component::Half: {
      uint16_t v;
      std::memcpy(&v, p, 2);
      return HalfToFloat(v);
    }
    case Component::Float: {
      float v;
      std::memcpy(&v, p, 4);
      return v;
    }
  }
  // Only reached for a kind the switch does not list, which reads as 0.
  return 0.0f;
}

void Set(uint8_t* p, Component kind, float value) {
  switch (kind) {
    case Component::Unorm8:
      // Clamped before rounding, so 1.2 writes 255 and 0.5 writes lround(127.5) = 128.
      p[0] = static_cast<uint8_t>(std::lround(std::clamp(value, 0.0f, 1.0f) * 255.0f));
      return;
    case Component::Unorm16: {
      const auto v = static_cast<uint16_t>(std::lround(std::clamp(value, 0.0f, 1.0f) * 65535.0f));
      std::memcpy(p, &v, 2);
      return;
    }
    case Component::Half: {
      const uint16_t v = Imath::half(value).bits();
      std::memcpy(p, &v, 2);
      return;
    }
    case Component::Float:
      std::memcpy(p, &value, 4);
      return;
  }
}

// Standard sRGB curve on a clamped input: 0.5 encodes to about 0.7354.
float SrgbEncode(float linear) {
  linear = std::clamp(linear, 0.0f, 1.0f);
  return linear <= 0.0031308f ? 12.92f * linear : 1.055f * std::pow(linear, 1.0f / 2.4f) - 0.055f;
}

template <class Each>
void ForEachPixel(const Image& image, size_t pixelBytes, Each&& each) {
  for (size_t y = 0; y < image.height; ++y) {
    // Each row starts at its pitch, so any padding past width pixels is skipped.
    uint8_t* pixel = image.pixels + y * image.rowPitch;
    for (size_t x = 0; x < image.width; ++x, pixel += pixelBytes) each(pixel);
  }
}

}  // namespace

void CieLabToSrgb(const Image& image, int channels, Component kind) {
  // Half and float Lab are returned unchanged.
  if (kind != Component::Unorm8 && kind != Component::Unorm16) return;
  const size_t c = ComponentBytes(kind);
  // Pixels of 2 or more channels lie 4 components apart in the image.
  const size_t pixelBytes = (channels == 1 ? 1 : 4) * c;
  const bool eight = kind == Component::Unorm8;
  ForEachPixel(image, pixelBytes, [&](uint8_t* p) {
    // L* over 0..100; a* and b* signed, in steps of 1/256 at 16 bits.
    // A file of L* alone is grey.
    const bool colour = channels >= 3;
    float lab[3] = {0.0f, 0.0f, 0.0f};
    if (eight) {
      lab[0] = p[0] * (100.0f / 255.0f);
      if (colour) {
        // Signed bytes, so 0x80 reads as a* = -128.
        lab[1] = static_cast<int8_t>(p[1]);
        lab[2] = static_cast<int8_t>(p[2]);
      }
    } else {
      uint16_t v[3] = {};
      // A grey file copies only L*, which leaves v[1] and v[2] zero, so a* = b* = 0.
      std::memcpy(v, p, colour ? sizeof v : sizeof v[0]);
      lab[0] = v[0] * (100.0f / 65535.0f);
      lab[1] = static_cast<int16_t>(v[1]) / 256.0f;
      lab[2] = static_cast<int16_t>(v[2]) / 256.0f;
    }
    const auto inverse = [](float t) {
      constexpr float delta = 6.0f / 29.0f;
      return t > delta ? t * t * t : 3.0f * delta * delta * (t - 4.0f / 29.0f);
    };
    // For L* = 100 and a* = b* = 0, fy = 1 and every inverse is 1. The matrix then gives about
    // 1.0000 for each of r, g and b, which is white.
    const float fy = (lab[0] + 16.0f) / 116.0f;
    // XYZ relative to the D65 white of sRGB.
    const float x = 0.95047f * inverse(fy + lab[1] / 500.0f);
    const float y = inverse(fy);
    const float z = 1.08883f * inverse(fy - lab[2] / 200.0f);
    const float rgb[3] = {3.2404542f * x - 1.5371385f * y - 0.4985314f * z,
                          -0.9692660f * x + 1.8760108f * y + 0.0415560f * z,
                          0.0556434f * x - 0.2040259f * y + 1.0572252f * z};
    // A one-channel pixel keeps only rgb[0], which is the grey level when a* and b* are zero.
    for (int k = 0; k < (colour ? 3 : 1); ++k) Set(p + k * c, kind, SrgbEncode(rgb[k]));
  });
}

void Unpremultiply(const Image& image, Component kind) {
  const size_t c = ComponentBytes(kind);
  ForEachPixel(image, 4 * c, [&](uint8_t* p) {
    const float alpha = Get(p + 3 * c, kind);
    // The negated test also skips NaN and negative alpha, not just zero.
    if (!(alpha > 0.0f)) return;
    // Colour 0.6 over alpha 0.5 gives 1.2: unorm kinds clamp it to 1, while half and float keep
    // 1.2.
    for (int k = 0; k < 3; ++k) Set(p + k * c, kind, Get(p + k * c, kind) / alpha);
  });
}

}  // namespace DirectX::detail
