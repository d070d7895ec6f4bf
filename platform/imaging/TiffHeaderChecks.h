// The checks of a TIFF file's directory made before the library reads it.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/imaging/DirectXTex.h"
#include "platform/imaging/SourceFile.h"

namespace DirectX::detail {

// What the reader needs to know of the image it opens.
struct TiffImage {
  // The directory: the first that holds a full-resolution image, not a
  // reduced one such as a thumbnail; the first when none does within the
  // first few.
  int index = 0;
  bool cieLab = false;           // CIE L*a*b* colour of 8 or 16 bits
  bool associatedAlpha = false;  // colour premultiplied by its alpha
  // One row of 64-bit samples in strips, which the library reads as other
  // values unless the image has more rows: it is read from a copy of the file
  // that holds the row twice.
  bool rowTwice = false;
};
TiffImage TiffImageToRead(const SourceFile& file);

// The copy of the file that holds the image's one row twice.
std::vector<uint8_t> TiffWithRowTwice(const SourceFile& file);

// S_OK when the directory the reader opens may be handed to the decoder.
HRESULT CheckTiff(const SourceFile& file);

}  // namespace DirectX::detail
