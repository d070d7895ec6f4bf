// Reading an image file in a short-lived decoder process, so that a decoder
// that crashes, hangs or grows on a hostile file takes down only that process.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "platform/imaging/DirectXTex.h"

namespace DirectX::detail {

struct DecoderLimits {
  // Address space for the pixels and the decoder's own work, on top of a
  // fixed allowance for the program itself.
  uint64_t imageBytes;
  uint32_t cpuSeconds;
  uint32_t wallMilliseconds;
};

// Room for the largest texture the device takes (16384 x 16384 of four
// floats), the ceiling of a limit that follows the size the file announces;
// 20 s of CPU and 30 s of wall time, four times that in sanitizer builds.
DecoderLimits DefaultDecoderLimits();

// What a decoding process cost.
struct DecoderUsage {
  uint64_t peakResidentBytes = 0;
};

// Runs the decoder process in `mode` (a reader name, or a test mode of the
// decoder) on `path` and takes over the image it answers. A decoder that dies,
// is killed at a limit, breaks its filter or answers garbage gives a failure
// code and a line on the debugger output saying why; so does one that cannot
// be started. Reads from several threads run at the same time.
HRESULT ReadInDecoderProcess(std::string_view mode, const std::filesystem::path& path, ScratchImage& image,
                             const DecoderLimits& limits = DefaultDecoderLimits(),
                             DecoderUsage* usage = nullptr) noexcept;

// Runs the reader `mode` on `path` only as far as the image's header:
// `metadata` gets the first image's width and height (and its format when
// the reader had it); no pixels are decoded.
HRESULT ReadHeaderInDecoderProcess(std::string_view mode, const std::filesystem::path& path,
                                   TexMetadata& metadata) noexcept;

// The program is ending: reads waiting for a decoding process end within a
// quarter second with E_ABORT, the server killing that process, and later
// reads fail at once.
void AbandonDecoderReads() noexcept;

// The program ends without its static destructors (std::_Exit): the decoder
// server is stopped and waited for now, as they would have done.
void EndDecoderServer() noexcept;

}  // namespace DirectX::detail
