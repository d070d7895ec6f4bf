// The moment a reader knows the size of the image it is about to decode: the
// decoder process bounds its memory by it before the decoder allocates.
#pragma once

#include <cstdint>

namespace DirectX::detail {

// Called with the bytes of the image as the widest pixel (four floats) would
// hold it; none in a process that sets no handler.
using ImageSizeHandler = void (*)(uint64_t imageBytes);
void SetImageSizeHandler(ImageSizeHandler handler);

// Called first with the image's size as the header gives it; none in a
// process that sets no handler.
using ImageHeaderHandler = void (*)(uint64_t width, uint64_t height);
void SetImageHeaderHandler(ImageHeaderHandler handler);

void AnnounceImageSize(uint64_t width, uint64_t height, uint64_t depth);

// While one lives (and `swap` holds), the sides announced on its thread are
// swapped: for a decoder that hands back columns as rows, so that the size
// announced is the picture's.
class SwappedSides {
 public:
  explicit SwappedSides(bool swap);
  ~SwappedSides();
  SwappedSides(const SwappedSides&) = delete;
  SwappedSides& operator=(const SwappedSides&) = delete;

 private:
  bool before_;
};

}  // namespace DirectX::detail
