/*
 * Test files are written and read through the engine's savers and loaders, which are chosen by the
 * path's file type. WriteFloatImage fills a one-image float scratch texture row by row and saves
 * it. ReadFloatImage turns the first image back into RGBA floats, whether it holds floats or 8-bit
 * channels. Gradient builds the texels to write, and WriteBytes and ReadBytes move a file's raw
 * bytes.
 */
#include "ImageFileHelpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "engine/ImageFiles.h"
#include "platform/storage/StorageFile.h"

namespace enginetest {

void WriteFloatImage(const std::filesystem::path& path, uint32_t width, uint32_t height,
                     const std::vector<float>& texels) {
  DirectX::ScratchImage scratch;
  ASSERT_EQ(scratch.Initialize2D(DXGI_FORMAT_R32G32B32A32_FLOAT, width, height, 1, 1), S_OK);
  const DirectX::Image* image = scratch.GetImage(0, 0, 0);
  for (uint32_t y = 0; y < height; ++y) {
    // Rows are copied one at a time because rowPitch may exceed width × 16 bytes (four 4-byte
    // floats). texels must hold width × height × 4 floats.
    std::memcpy(image->pixels + y * image->rowPitch, texels.data() + size_t(y) * width * 4, size_t(width) * 16);
  }
  ASSERT_EQ(Lumivex::SaveImageByExtension(*image, Windows::Storage::StorageFile(path).FileType(), path.wstring()), S_OK)
      << path;
}

std::vector<float> ReadFloatImage(const std::filesystem::path& path, uint32_t* width, uint32_t* height) {
  DirectX::ScratchImage scratch;
  // EXPECT is used rather than ASSERT because the function returns a value. After a failed load
  // GetImage gives null, so the result is empty and width and height are left untouched.
  EXPECT_EQ(Lumivex::LoadImageByExtension(scratch, Windows::Storage::StorageFile(path).FileType(), path.wstring()),
            S_OK)
      << path;
  const DirectX::Image* image = scratch.GetImage(0, 0, 0);
  if (!image) return {};
  *width = static_cast<uint32_t>(image->width);
  *height = static_cast<uint32_t>(image->height);
  std::vector<float> texels;
  for (size_t y = 0; y < image->height; ++y) {
    const uint8_t* row = image->pixels + y * image->rowPitch;
    for (size_t x = 0; x < image->width; ++x) {
      if (image->format == DXGI_FORMAT_R32G32B32A32_FLOAT) {
        const float* p = reinterpret_cast<const float*>(row) + 4 * x;
        texels.insert(texels.end(), p, p + 4);
      } else if (image->format == DXGI_FORMAT_R8G8B8A8_UNORM) {
        // 8-bit channels are scaled to 0..1, e.g. 255 gives 1.0 and 128 gives about 0.502.
        for (int c = 0; c < 4; ++c) texels.push_back(row[4 * x + c] / 255.0f);
      } else {
        // Any other format fails the test and drops the texels already read.
        ADD_FAILURE() << "unexpected format " << image->format;
        return {};
      }
    }
  }
  return texels;
}

std::vector<float> Gradient(uint32_t width, uint32_t height, float maximum) {
  std::vector<float> texels;
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      // Sampling at texel centres keeps u and v strictly inside 0..1, e.g. width 4 gives u = 0.125
      // to 0.875, so no channel reaches 0 or maximum.
      const float u = (x + 0.5f) / width;
      const float v = (y + 0.5f) / height;
      texels.insert(texels.end(), {maximum * u, maximum * v, maximum * (1.0f - u) * v, 1.0f});
    }
  }
  return texels;
}

void WriteBytes(const std::filesystem::path& path, const std::string& bytes) {
  // Binary mode, and the string's full length is written, zero bytes included.
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string ReadBytes(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  // An unopenable file yields an empty string.
  return std::string(std::istreambuf_iterator<char>(file), {});
}

}  // namespace enginetest
