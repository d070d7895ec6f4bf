// Reading and writing image files with the image library, the reader or
// writer chosen by the file's type through the extension lists.
#pragma once

#include <string>

#include "platform/imaging/DirectXTex.h"

namespace Lumivex {

// DDS, TGA, Radiance, then the WIC readers; E_INVALIDARG for a type in no
// list. The reader's result is returned unchanged.
HRESULT LoadImageByExtension(DirectX::ScratchImage& image, const std::wstring& fileType, const std::wstring& path);

// The size of the file's first image from its header alone, by the same
// reader choice; nothing is decoded.
HRESULT ReadImageHeaderByExtension(DirectX::TexMetadata& metadata, const std::wstring& fileType,
                                   const std::wstring& path);

// True for the pixel formats a shader reads as float (float, normalised and
// block-compressed colour formats). Integer, typeless and depth formats are
// not: the statistics would sample them as zero.
bool IsSampledAsFloat(DXGI_FORMAT format);

// DDS, TGA, Radiance, then BMP, JPEG, PNG, TIFF and JPEG XR through WIC;
// E_INVALIDARG for a type in no list.
HRESULT SaveImageByExtension(const DirectX::Image& image, const std::wstring& fileType, const std::wstring& path);

}  // namespace Lumivex
