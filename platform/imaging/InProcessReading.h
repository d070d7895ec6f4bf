// The readers themselves, run in the calling process. The program runs them
// in its decoder process only; the public readers hand the work over to it.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/imaging/DirectXTex.h"
#include "platform/imaging/SourceFile.h"

namespace DirectX::detail {

enum class ReaderKind { Dds, Tga, Hdr, Wic };

std::string_view ReaderName(ReaderKind kind);
std::optional<ReaderKind> ReaderFromName(std::string_view name);

// Whether the WIC reader has a decoder for the path's type.
bool HasWicDecoder(const std::filesystem::path& path);

// Reads the first image of `path`; every exception a decoder raises becomes a
// failure code (E_OUTOFMEMORY for a failed allocation). The WIC reader picks
// its decoder by the path's type.
HRESULT ReadInProcess(ReaderKind kind, const std::filesystem::path& path, ScratchImage& image) noexcept;
// The same for a file already open; its path gives the type.
HRESULT ReadInProcess(ReaderKind kind, const SourceFile& file, ScratchImage& image) noexcept;

}  // namespace DirectX::detail
