// Our own DDS reader: colour blocks at sizes that are not a multiple of 4, and
// the header checks that keep unsound files from every decoder.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "ImagingTestSupport.h"
#include "platform/diagnostics/DebugOutput.h"
#include "platform/imaging/DecoderProcess.h"
#include "platform/imaging/InProcessReading.h"
#include "platform/storage/Win32Errors.h"

using namespace DirectX;
using namespace DirectX::detail;
using namespace imaging_test;

namespace {

using Bytes = std::vector<uint8_t>;

void Put(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

struct PixelFormat {
  uint32_t flags, fourCC, bits, r, g, b, a;
};

constexpr uint32_t FourCc(const char* c) {
  return uint32_t(uint8_t(c[0])) | uint32_t(uint8_t(c[1])) << 8 | uint32_t(uint8_t(c[2])) << 16 |
         uint32_t(uint8_t(c[3])) << 24;
}

Bytes Header(uint32_t width, uint32_t height, uint32_t mips, const PixelFormat& pf) {
  Bytes b = {'D', 'D', 'S', ' '};
  Put(b, 124);
  Put(b, 0x1007 | (mips ? 0x20000u : 0u));
  Put(b, height);
  Put(b, width);
  Put(b, 0);  // pitch
  Put(b, 0);  // depth
  Put(b, mips);
  for (int i = 0; i < 11; ++i) Put(b, 0);
  Put(b, 32);
  for (uint32_t v : {pf.flags, pf.fourCC, pf.bits, pf.r, pf.g, pf.b, pf.a}) Put(b, v);
  Put(b, 0x1000);
  for (int i = 0; i < 4; ++i) Put(b, 0);
  return b;
}

// Colour endpoints red (c0) and blue (c1); each texel's index is its column
// in the block, so columns 0 to 3 are red, blue, 2/3 red + 1/3 blue, 1/3 red +
// 2/3 blue.
void PutColourBlock(Bytes& b) {
  for (uint8_t v : {0x00, 0xF8, 0x1F, 0x00}) b.push_back(v);
  for (int row = 0; row < 4; ++row) b.push_back(0b11100100);
}

// Alpha endpoints 255 and 0; each texel's index is its row in the block.
void PutAlphaBlock(Bytes& b) {
  b.push_back(255);
  b.push_back(0);
  uint64_t bits = 0;
  for (int i = 0; i < 16; ++i) bits |= uint64_t(i / 4) << (3 * i);
  for (int i = 0; i < 6; ++i) b.push_back(static_cast<uint8_t>(bits >> (8 * i)));
}

struct BlockCase {
  const char* name;
  const char* fourCC;
  uint32_t width, height, mips;
};

TEST(DdsReader, ColourBlocksAtEverySizeDecodeToRgba) {
  const BlockCase cases[] = {
      {"BC1 1x1", "DXT1", 1, 1, 0}, {"BC1 3x5 with mips", "DXT1", 3, 5, 3}, {"BC1 1x16384", "DXT1", 1, 16384, 0},
      {"BC3 3x5", "DXT5", 3, 5, 0}, {"BC3 1x1", "DXT5", 1, 1, 1},           {"BC1 16x16", "DXT1", 16, 16, 5},
  };
  TemporaryDirectory dir;
  for (const BlockCase& c : cases) {
    SCOPED_TRACE(c.name);
    const bool bc3 = std::strcmp(c.fourCC, "DXT5") == 0;
    Bytes file = Header(c.width, c.height, c.mips, {0x4, FourCc(c.fourCC), 0, 0, 0, 0, 0});
    // Every level's blocks, though only the first level is read.
    uint32_t w = c.width, h = c.height;
    for (uint32_t level = 0; level < std::max(c.mips, 1u); ++level, w = std::max(w / 2, 1u), h = std::max(h / 2, 1u)) {
      for (uint32_t block = 0; block < ((w + 3) / 4) * ((h + 3) / 4); ++block) {
        if (bc3) PutAlphaBlock(file);
        PutColourBlock(file);
      }
    }
    const auto path = dir / (std::string(c.fourCC) + std::to_string(c.width) + "x" + std::to_string(c.height) + ".dds");
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), file.size());

    ScratchImage image;
    ASSERT_EQ(LoadFromDDSFile(Wide(path).c_str(), DDS_FLAGS_NONE, nullptr, image), S_OK);
    const Image& img = *image.GetImage(0, 0, 0);
    ASSERT_EQ(img.width, c.width);
    ASSERT_EQ(img.height, c.height);
    ASSERT_EQ(img.format, DXGI_FORMAT_R8G8B8A8_UNORM);
    // Expected values from the endpoints: 2/3 and 1/3 of 255 are 170 and 85;
    // alpha 6/7 and 5/7 of 255 are 218.6 and 182.1. One level of rounding.
    const int colours[4][3] = {{255, 0, 0}, {0, 0, 255}, {170, 0, 85}, {85, 0, 170}};
    const int alphas[4] = {255, 0, 219, 182};
    for (size_t y = 0; y < img.height; ++y) {
      for (size_t x = 0; x < img.width; ++x) {
        const uint8_t* p = BytePixel(img, x, y);
        for (int k = 0; k < 3; ++k) ASSERT_NEAR(p[k], colours[x % 4][k], 1) << x << "," << y;
        ASSERT_NEAR(p[3], bc3 ? alphas[y % 4] : 255, 1) << x << "," << y;
      }
    }
  }
}

TEST(DdsReader, UnsoundHeadersAreRefusedBeforeAnyDecoder) {
  constexpr uint32_t RGB = 0x40, ALPHAPIXELS = 0x1, LUMINANCE = 0x20000;
  struct Case {
    const char* name;
    uint32_t width, height, mips;
    PixelFormat pf;
  };
  const Case cases[] = {
      {"bit count 0", 4, 4, 0, {RGB, 0, 0, 0xFF0000, 0xFF00, 0xFF, 0}},
      {"a zero colour mask", 4, 4, 0, {RGB, 0, 16, 0xF800, 0, 0x1F, 0}},
      {"overlapping masks", 4, 4, 0, {RGB, 0, 32, 0xFF0000, 0xFFFF00, 0xFF, 0}},
      {"alpha over colour", 4, 4, 0, {RGB | ALPHAPIXELS, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF}},
      {"mask beyond the bit count", 4, 4, 0, {RGB, 0, 16, 0xFF0000, 0xFF00, 0xFF, 0}},
      {"grey without a mask", 4, 4, 0, {LUMINANCE, 0, 8, 0, 0, 0, 0}},
      {"bit count 7", 4, 4, 0, {RGB, 0, 7, 0x3, 0xC, 0x30, 0}},
      {"mip count beyond the chain", 16, 16, 6, {RGB | ALPHAPIXELS, 0, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000}},
      {"mip count all ones", 8, 8, 0xFFFFFFFF, {0x4, FourCc("DXT1"), 0, 0, 0, 0, 0}},
      {"no width", 0, 4, 0, {0x4, FourCc("DXT1"), 0, 0, 0, 0, 0}},
  };
  TemporaryDirectory dir;
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes file = Header(c.width, c.height, c.mips, c.pf);
    file.resize(file.size() + 16 * 16 * 4 * 2, 0x55);
    const auto path = dir / ("case" + std::to_string(index++) + ".dds");
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), file.size());
    ScratchImage image;
    EXPECT_EQ(ReadFromHeap(ReaderKind::Dds, path, image), E_INVALID_DATA);
    EXPECT_EQ(image.GetPixels(), nullptr);
  }
  // The full chain of 16 x 16 is five levels, and sound.
  Bytes file = Header(16, 16, 5, {RGB | ALPHAPIXELS, 0, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000});
  file.resize(file.size() + 16 * 16 * 4 * 2, 0x55);
  std::ofstream(dir / "chain.dds", std::ios::binary).write(reinterpret_cast<const char*>(file.data()), file.size());
  ScratchImage image;
  EXPECT_EQ(ReadFromHeap(ReaderKind::Dds, dir / "chain.dds", image), S_OK);
}

// Alpha-only layouts and the layouts left to the generic decoder, read
// through the decoder process: a decoder that spins on one costs its limit.
TEST(DdsReader, AlphaOnlyAndGenericLayoutsAreReadOrRefusedAtTheHeader) {
  constexpr uint32_t ALPHAPIXELS = 0x1, ALPHA = 0x2, FOURCC = 0x4, PAL8 = 0x20, RGB = 0x40, LUMINANCE = 0x20000;
  struct Case {
    const char* name;
    uint32_t side;
    PixelFormat pf;
    size_t dataBytes;
    HRESULT expected;
  };
  const Case cases[] = {
      {"8-bit alpha", 5, {ALPHA, 0, 8, 0, 0, 0, 0xFF}, 25, S_OK},
      {"32-bit alpha only", 5, {ALPHAPIXELS, 0, 32, 0, 0, 0, 0xFF000000}, 100, E_INVALID_DATA},
      {"32-bit alpha only, palette flag", 5, {ALPHAPIXELS | PAL8, 0, 32, 0xFF, 0, 0, 0x2000}, 100, E_INVALID_DATA},
      {"16-bit alpha only", 5, {ALPHA, 0, 16, 0, 0, 0, 0xFFFF}, 50, E_INVALID_DATA},
      // The generic decoder takes the palette flag and spins on the empty masks.
      {"palette flag with the colour flag, no masks", 16, {PAL8 | RGB, 0, 8, 0, 0, 0, 0}, 256, E_INVALID_DATA},
      {"palette flag with the grey flag, no mask", 16, {PAL8 | LUMINANCE, 0, 8, 0, 0, 0, 0}, 256, E_INVALID_DATA},
      {"24-bit colour, whole", 4, {RGB, 0, 24, 0xFF0000, 0xFF00, 0xFF, 0}, 48, S_OK},
      {"24-bit colour, a byte short", 4, {RGB, 0, 24, 0xFF0000, 0xFF00, 0xFF, 0}, 47, E_HANDLE_EOF},
      {"24-bit colour, 8192 x 8192 from 100 bytes", 8192, {RGB, 0, 24, 0xFF0000, 0xFF00, 0xFF, 0}, 100, E_HANDLE_EOF},
      {"ATI2, 8192 x 8192 from 100 bytes", 8192, {FOURCC, FourCc("ATI2"), 0, 0, 0, 0, 0}, 100, E_HANDLE_EOF},
      {"ATI1, a block short", 8, {FOURCC, FourCc("ATI1"), 0, 0, 0, 0, 0}, 3 * 8, E_HANDLE_EOF},
      {"an unknown code", 4, {FOURCC, FourCc("ABCD"), 0, 0, 0, 0, 0}, 256, E_NOT_SUPPORTED},
  };
  TemporaryDirectory dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes file = Header(c.side, c.side, 0, c.pf);
    for (size_t i = 0; i < c.dataBytes; ++i) file.push_back(static_cast<uint8_t>(9 * i));
    const auto path = dir / "case.dds";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), file.size());
    lumivex::diagnostics::DebugOutputCapture debug;
    ScratchImage image;
    const HRESULT hr = ReadInDecoderProcess("dds", path, image);
    const std::wstring text = debug.Text();
    EXPECT_EQ(hr, c.expected) << std::hex << hr << " " << std::string(text.begin(), text.end());
    if (FAILED(c.expected)) {
      EXPECT_NE(text.find(L"bad DDS header"), std::wstring::npos) << "refused before any decoder";
      continue;
    }
    const Image& read = *image.GetImage(0, 0, 0);
    ASSERT_EQ(read.width, c.side);
    if (c.pf.flags == ALPHA) {
      // Kept as the alpha it is, texel for texel.
      ASSERT_EQ(read.format, DXGI_FORMAT_A8_UNORM);
      for (size_t i = 0; i < 25; ++i) EXPECT_EQ(read.pixels[(i / 5) * read.rowPitch + i % 5], uint8_t(9 * i)) << i;
      continue;
    }
    // Stored blue, green, red: the last texel's bytes 9 x 45, 46, 47.
    ASSERT_EQ(read.format, DXGI_FORMAT_R8G8B8A8_UNORM);
    const uint8_t* last = read.pixels + 3 * read.rowPitch + 3 * 4;
    EXPECT_EQ(last[0], uint8_t(9 * 47));
    EXPECT_EQ(last[1], uint8_t(9 * 46));
    EXPECT_EQ(last[2], uint8_t(9 * 45));
  }
  // Of a cube map the generic decoder gives the six faces as one image, six
  // times the first face's height: refused.
  Bytes cube = Header(8, 8, 0, {FOURCC, FourCc("ATI1"), 0, 0, 0, 0, 0});
  // Capabilities: a complex texture; a cube map with every face.
  constexpr size_t kCaps = 4 + 4 * 26;
  constexpr uint32_t kCapabilities[2] = {0x1000 | 0x8, 0x200 | 0xFC00};
  for (size_t i = 0; i < 8; ++i) cube[kCaps + i] = static_cast<uint8_t>(kCapabilities[i / 4] >> (8 * (i % 4)));
  cube.resize(cube.size() + 6 * 4 * 8, 0x33);
  std::ofstream(dir / "cube.dds", std::ios::binary).write(reinterpret_cast<const char*>(cube.data()), cube.size());
  ScratchImage image;
  EXPECT_EQ(ReadInDecoderProcess("dds", dir / "cube.dds", image), E_NOT_SUPPORTED);
  EXPECT_EQ(image.GetPixels(), nullptr);
}

TEST(DdsReader, ColourWithAnAlphaFlagButNoAlphaMaskIsOpaque) {
  constexpr uint32_t ALPHAPIXELS = 0x1, RGB = 0x40;
  TemporaryDirectory dir;
  // 2 x 1 as blue, green, red, unused: the unused bytes 0 and 77.
  Bytes file = Header(2, 1, 0, {RGB | ALPHAPIXELS, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0});
  for (uint8_t v : {10, 20, 30, 0, 40, 50, 60, 77}) file.push_back(v);
  WriteFile(dir / "xrgb.dds", file);
  ScratchImage image;
  ASSERT_EQ(ReadInDecoderProcess("dds", dir / "xrgb.dds", image), S_OK);
  const Image& read = *image.GetImage(0, 0, 0);
  ASSERT_EQ(read.format, DXGI_FORMAT_B8G8R8X8_UNORM);
  EXPECT_EQ(std::vector<int>(read.pixels, read.pixels + 8), (std::vector<int>{10, 20, 30, 0, 40, 50, 60, 77}));
  // A layout left to the generic decoder, which spins on the empty mask, stays refused.
  Bytes other = Header(2, 1, 0, {RGB | ALPHAPIXELS, 0, 16, 0xF800, 0x07E0, 0x1F, 0});
  other.resize(other.size() + 4, 0x55);
  WriteFile(dir / "rgb565.dds", other);
  EXPECT_EQ(ReadInDecoderProcess("dds", dir / "rgb565.dds", image), E_INVALID_DATA);
}

// Two BC4 blocks a block of 4 x 4: red endpoints 200 and 40, green 30 and
// 220; texel (x, y) takes red's endpoint (x + y) % 2 and green's other one.
void PutRedGreenBlock(Bytes& b) {
  for (int channel = 0; channel < 2; ++channel) {
    b.push_back(channel == 0 ? 200 : 30);
    b.push_back(channel == 0 ? 40 : 220);
    uint64_t bits = 0;
    for (int i = 0; i < 16; ++i) bits |= uint64_t(((i % 4 + i / 4) + channel) % 2) << (3 * i);
    for (int i = 0; i < 6; ++i) b.push_back(static_cast<uint8_t>(bits >> (8 * i)));
  }
}

TEST(DdsReader, RedGreenBlocksAreTwoColourChannels) {
  constexpr uint32_t FOURCC = 0x4;
  TemporaryDirectory dir;
  for (bool dx10 : {true, false}) {
    SCOPED_TRACE(dx10 ? "DX10 format 83" : "FourCC ATI2");
    Bytes file = Header(8, 4, 0, {FOURCC, FourCc(dx10 ? "DX10" : "ATI2"), 0, 0, 0, 0, 0});
    if (dx10) {
      for (uint32_t v : {83u, 3u, 0u, 1u, 0u}) Put(file, v);  // BC5_UNORM, 2D, one item
    }
    PutRedGreenBlock(file);
    PutRedGreenBlock(file);
    WriteFile(dir / "bc5.dds", file);
    ScratchImage image;
    ASSERT_EQ(ReadInDecoderProcess("dds", dir / "bc5.dds", image), S_OK);
    const Image& read = *image.GetImage(0, 0, 0);
    ASSERT_EQ(read.format, DXGI_FORMAT_R8G8B8A8_UNORM);
    for (size_t y = 0; y < 4; ++y) {
      for (size_t x = 0; x < 8; ++x) {
        const bool first = (x + y) % 2 == 0;
        const uint8_t* p = BytePixel(read, x, y);
        EXPECT_EQ(std::vector<int>(p, p + 4), (std::vector<int>{first ? 200 : 40, first ? 220 : 30, 0, 255}))
            << x << "," << y;
      }
    }
  }
  // Grey and alpha, the other two-channel layout, stay (g, g, g, a).
  constexpr uint32_t ALPHAPIXELS = 0x1, LUMINANCE = 0x20000;
  Bytes file = Header(2, 1, 0, {LUMINANCE | ALPHAPIXELS, 0, 16, 0xFF, 0, 0, 0xFF00});
  for (uint8_t v : {90, 200, 30, 100}) file.push_back(v);
  WriteFile(dir / "a8l8.dds", file);
  ScratchImage image;
  ASSERT_EQ(ReadInDecoderProcess("dds", dir / "a8l8.dds", image), S_OK);
  const Image& read = *image.GetImage(0, 0, 0);
  ASSERT_EQ(read.format, DXGI_FORMAT_R8G8B8A8_UNORM);
  EXPECT_EQ(std::vector<int>(read.pixels, read.pixels + 8), (std::vector<int>{90, 90, 90, 200, 30, 30, 30, 100}));
}

}  // namespace
