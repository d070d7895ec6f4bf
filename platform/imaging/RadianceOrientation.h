// The scan order of a Radiance file ("-Y H +X W" and its seven variants),
// which the decoder ignores: it hands back the scanlines in file order.
#pragma once

#include <optional>

#include "platform/imaging/DirectXTex.h"
#include "platform/imaging/SourceFile.h"

namespace DirectX::detail {

struct ScanOrder {
  bool rowsFirst;    // scanlines are rows (Y given first), else columns
  bool topDown;      // "-Y": the first row is the top one
  bool leftToRight;  // "+X": the first column is the left one
};

// The order of the file's resolution line; nullopt when there is none to read.
std::optional<ScanOrder> ReadScanOrder(const SourceFile& file);

// Rearranges an image decoded in file order (scanlines as rows) into the
// picture the order describes.
HRESULT ApplyScanOrder(const ScanOrder& order, ScratchImage& image);

}  // namespace DirectX::detail
