// DDS files read by our own code: uncompressed layouts in their own pixel
// format (the DX10 header's DXGI format, the classic 8-bit RGBA/BGRA/grey
// masks, the float codes), BC1 to BC3 decoded to 8-bit RGBA. Every header is
// checked before anything else reads the file: sizes, mip counts and the
// classic pixel-format block; other layouts (24-bit, BC4 and later) are left
// to the caller.
#pragma once

#include "platform/imaging/DirectXTex.h"
#include "platform/imaging/SourceFile.h"

namespace DirectX::detail {

// S_OK with the first image, a failure code, or S_FALSE when the file is a
// sound DDS file of a layout this reader leaves to another decoder.
HRESULT ReadDds(const SourceFile& file, TexMetadata* metadata, ScratchImage& image);

}  // namespace DirectX::detail
