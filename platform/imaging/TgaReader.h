// TGA files: colour-mapped and 15/16-bit ones are read by our own code (the
// library takes indices as counting from the map's first stored entry and
// drops the alpha of 16-bit pixels and 32-bit maps), the others by the library.
#pragma once

#include "platform/imaging/DirectXTex.h"
#include "platform/imaging/SourceFile.h"

namespace DirectX::detail {

HRESULT ReadTga(const SourceFile& file, ScratchImage& image);

}  // namespace DirectX::detail
