// Reading and writing one image with a named OpenImageIO format plugin.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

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

// Writes `image` into `path` in `container`: Radiance as float RGB, the others
// as 8-bit (JPEG and BMP without alpha) after ToRgba8.
HRESULT WriteWithPlugin(const Image& image, Container container, const std::filesystem::path& path);

}  // namespace DirectX::detail
