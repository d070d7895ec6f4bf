// The image-file types the panel reads and writes, by extension. Entries are
// lower-case and carry their leading dot.
#pragma once

#include <string>
#include <vector>

namespace Lumivex {

using ExtensionList = std::vector<std::wstring>;

inline const ExtensionList HdrExtensions{L".hdr", L".rgbe", L".pic", L".xyze"};
inline const ExtensionList DdsExtensions{L".dds"};
inline const ExtensionList TgaExtensions{L".tga"};
inline const ExtensionList WicExtensions{L".bmp",  L".jpg", L".jpeg", L".png", L".tif",
                                         L".tiff", L".wdp", L".hdp",  L".jxr"};
inline const ExtensionList BmpExtensions{L".bmp"};
inline const ExtensionList JpegExtensions{L".jpg", L".jpeg"};
inline const ExtensionList PngExtensions{L".png"};
inline const ExtensionList TiffExtensions{L".tif", L".tiff"};
inline const ExtensionList WmpExtensions{L".wdp", L".hdp", L".jxr"};

// True when the list holds the type, letter case ignored on both sides. An
// empty type matches nothing.
bool HasFileType(const std::wstring& fileType, const ExtensionList& list);

}  // namespace Lumivex
