// BMP files: the layouts the library reads wrongly are read by our own code
// (run-length data, the OS/2 2.x header), the others by the library, whose
// alpha is then dropped where the file says its fourth byte is unused.
#pragma once

#include "platform/imaging/DirectXTex.h"
#include "platform/imaging/SourceFile.h"

namespace DirectX::detail {

HRESULT ReadBmp(const SourceFile& file, ScratchImage& image);

}  // namespace DirectX::detail
