// Checks made before a codec touches a file, so that no reader blocks on a
// FIFO or allocates for a size a header merely claims.
#pragma once

#include <filesystem>
#include <string_view>

#include "platform/imaging/DirectXTex.h"

namespace DirectX::detail {

// E_INVALIDARG for a null path; else the path as a file-system path.
HRESULT PathFromWide(const wchar_t* path, std::filesystem::path& result);

// S_OK for an existing regular file that is not empty.
HRESULT CheckReadableFile(const std::filesystem::path& path);

// S_OK when `path` is absent or a regular file (no link, FIFO or folder).
HRESULT CheckWritablePath(const std::filesystem::path& path);

// S_OK when width x height x depth pixels of `bytesPerPixel` fit the limits.
HRESULT CheckImageSize(long long width, long long height, long long depth, size_t bytesPerPixel);

// A codec's message for the debugger output.
void ReportCodecError(std::string_view what, const std::filesystem::path& path, std::string_view detail);

// A failed read: empties `image`, reports, and returns `hr`.
HRESULT FailRead(ScratchImage& image, HRESULT hr, std::string_view what, const std::filesystem::path& path,
                 std::string_view detail);

}  // namespace DirectX::detail
