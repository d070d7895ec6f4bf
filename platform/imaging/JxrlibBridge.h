// The part of the JPEG XR codec that touches jxrlib, whose headers clash with
// the platform's (GUID, IID): plain types only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace DirectX::detail::jxr {

// Layout of a decoded pixel: components in the file (padding included), the
// positions of red, green, blue and alpha (-1: none), bytes of a component and
// whether components are floats (2 bytes: half). A pixel packed in 16 bits
// has blue in its low 5 bits, green in the next `greenBits` (5 or 6) and red
// above; 0 for the others.
struct PixelLayout {
  int components;
  int red, green, blue, alpha;
  int componentBytes;
  bool isFloat;
  int greenBits = 0;
};

class Decoder {
 public:
  Decoder();
  ~Decoder();
  // False with a message when the file's bytes cannot be read or its pixel
  // format is not one of ours (`supported` then tells which). The bytes stay
  // in place while the decoder exists.
  bool Open(const uint8_t* file, uint64_t fileSize, std::string& error, bool& supported);
  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }
  const PixelLayout& Layout() const { return layout_; }
  // Decodes the whole frame into rows of `stride` bytes.
  bool Decode(uint8_t* pixels, size_t stride, std::string& error);

 private:
  struct Objects;
  std::unique_ptr<Objects> objects_;
  int32_t width_ = 0;
  int32_t height_ = 0;
  PixelLayout layout_{};
};

// Encodes packed 8-bit RGBA rows losslessly into `encoded`.
bool EncodeRgba8(std::vector<uint8_t>& encoded, const uint8_t* rgba, uint32_t width, uint32_t height,
                 std::string& error);

}  // namespace DirectX::detail::jxr
