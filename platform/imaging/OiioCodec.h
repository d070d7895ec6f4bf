// Reading and writing one image with a named OpenImageIO format plugin.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "platform/imaging/DirectXTex.h"
#include "platform/imaging/SourceFile.h"

namespace DirectX::detail {

// Reads the first image of `file` with the plugin `format` ("hdr", "dds",
// "targa", "bmp", "jpeg", "png", "tiff").
HRESULT ReadWithPlugin(const SourceFile& file, const char* format, TexMetadata* metadata, ScratchImage& image);
// The same, with `bytes` read in place of the file's own (a mended copy).
HRESULT ReadWithPlugin(const SourceFile& file, std::span<const uint8_t> bytes, const char* format,
                       TexMetadata* metadata, ScratchImage& image);

enum class Container { Radiance, Bmp, Jpeg, Png, Tiff, Targa };

// Encodes `image` in `container` into `encoded`: Radiance as float RGB, the
// others as 8-bit (JPEG and BMP without alpha) after ToRgba8. `path` names
// the file in messages.
HRESULT EncodeWithPlugin(const Image& image, Container container, const std::filesystem::path& path,
                         std::vector<uint8_t>& encoded);

}  // namespace DirectX::detail
