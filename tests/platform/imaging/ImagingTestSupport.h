// Small generated images and file helpers for the image-library tests.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../storage/TemporaryDirectory.h"
#include "platform/imaging/DirectXTex.h"
#include "platform/imaging/InProcessReading.h"
#include "platform/imaging/SourceFile.h"

namespace imaging_test {

constexpr size_t kSide = 16;

// A 16 x 16 R32G32B32A32_FLOAT image: a smooth ramp in 0..1 (or up to `peak`),
// alpha falling from 1 to 0.25 across the rows.
inline DirectX::ScratchImage MakeFloatImage(float peak = 1.0f) {
  DirectX::ScratchImage image;
  image.Initialize2D(DXGI_FORMAT_R32G32B32A32_FLOAT, kSide, kSide, 1, 1);
  const DirectX::Image& img = *image.GetImage(0, 0, 0);
  for (size_t y = 0; y < kSide; ++y) {
    float* row = reinterpret_cast<float*>(img.pixels + y * img.rowPitch);
    for (size_t x = 0; x < kSide; ++x) {
      row[4 * x + 0] = peak * float(x) / float(kSide - 1);
      row[4 * x + 1] = peak * float(y) / float(kSide - 1);
      row[4 * x + 2] = peak * float(x + y) / float(2 * (kSide - 1));
      row[4 * x + 3] = 1.0f - 0.75f * float(y) / float(kSide - 1);
    }
  }
  return image;
}

inline const float* FloatPixel(const DirectX::Image& image, size_t x, size_t y) {
  return reinterpret_cast<const float*>(image.pixels + y * image.rowPitch) + 4 * x;
}

inline const uint8_t* BytePixel(const DirectX::Image& image, size_t x, size_t y) {
  return image.pixels + y * image.rowPitch + 4 * x;
}

// The sRGB curve computed independently, in double precision.
inline double SrgbLevel(double linear) {
  linear = std::clamp(linear, 0.0, 1.0);
  double encoded = linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1.0 / 2.4) - 0.055;
  return encoded * 255.0;
}

inline std::wstring Wide(const std::filesystem::path& path) { return path.wstring(); }

inline std::vector<uint8_t> ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Reads `path` in this process from a heap buffer of exactly its size, so
// that the sanitizers see any read past its end: past the end of a mapped
// file a read lands unseen in the page's tail.
inline HRESULT ReadFromHeap(DirectX::detail::ReaderKind kind, const std::filesystem::path& path,
                            DirectX::ScratchImage& image) {
  image.Release();
  DirectX::detail::SourceFile file;
  if (HRESULT hr = file.Hold(ReadBytes(path), path); FAILED(hr)) return hr;
  return DirectX::detail::ReadInProcess(kind, file, image);
}

// The file header and the first 40 bytes of the info header of a BMP: the
// header size it states, `colours` palette entries and pixels at `dataOffset`,
// in a file of `fileBytes` in all.
inline std::vector<uint8_t> BmpHeaders(uint32_t infoBytes, int32_t width, int32_t height, uint16_t bits,
                                       uint32_t compression, uint32_t colours, uint32_t dataOffset, size_t fileBytes,
                                       size_t dataBytes) {
  std::vector<uint8_t> b = {'B', 'M'};
  const auto put = [&b](uint64_t v, int size) {
    for (int i = 0; i < size; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  put(fileBytes, 4);
  put(0, 4);
  put(dataOffset, 4);
  put(infoBytes, 4);
  put(static_cast<uint32_t>(width), 4);
  put(static_cast<uint32_t>(height), 4);
  put(1, 2);
  put(bits, 2);
  put(compression, 4);
  put(dataBytes, 4);
  put(2835, 4);
  put(2835, 4);
  put(colours, 4);
  put(0, 4);
  return b;
}

inline void WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace imaging_test
