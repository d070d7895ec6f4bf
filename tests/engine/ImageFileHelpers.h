// Small image files made by the tests themselves.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/imaging/DirectXTex.h"

namespace enginetest {

// Writes a width x height R32G32B32A32_FLOAT image (texels row by row, four
// floats each) through the writer of the path's type; fails the test on error.
void WriteFloatImage(const std::filesystem::path& path, uint32_t width, uint32_t height,
                     const std::vector<float>& texels);

// The first image of a file as RGBA floats, read with the reader of its type.
std::vector<float> ReadFloatImage(const std::filesystem::path& path, uint32_t* width, uint32_t* height);

// A file's bytes as they are.
void WriteBytes(const std::filesystem::path& path, const std::string& bytes);
std::string ReadBytes(const std::filesystem::path& path);

// A gradient with distinct values in every channel, within 0..maximum.
std::vector<float> Gradient(uint32_t width, uint32_t height, float maximum);

}  // namespace enginetest
