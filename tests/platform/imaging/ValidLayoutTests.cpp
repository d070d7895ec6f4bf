// Valid files of layouts the library reads wrongly or not at all: BMP
// run-length data with skipping escapes, the OS/2 2.x header and 32-bit
// pixels whose fourth byte is unused; TGA colour maps with an origin, 32-bit
// maps and 16-bit pixels with an alpha bit; Radiance XYZE. Each read runs
// through the decoder process, as the program reads, and again in this process
// from an exact-size heap buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "ImagingTestSupport.h"
#include "platform/diagnostics/DebugOutput.h"
#include "platform/imaging/DecoderProcess.h"
#include "platform/imaging/HeaderChecks.h"
#include "platform/imaging/InProcessReading.h"
#include "platform/imaging/SourceFile.h"
#include "platform/storage/Win32Errors.h"

using namespace DirectX;
using namespace DirectX::detail;
using namespace imaging_test;

namespace {

using Bytes = std::vector<uint8_t>;
using Rgba = std::array<int, 4>;

void Put(Bytes& b, uint64_t v, int size) {
  for (int i = 0; i < size; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

struct Read {
  HRESULT hr;
  std::string debug;
};

// Also read here from the heap, where the sanitizers see a read past the
// file's end, with the same outcome and pixels.
Read ReadThroughDecoder(const char* reader, const std::filesystem::path& path, ScratchImage& image) {
  lumivex::diagnostics::DebugOutputCapture capture;
  const HRESULT hr = ReadInDecoderProcess(reader, path, image);
  const std::wstring text = capture.Text();
  ScratchImage here;
  EXPECT_EQ(ReadFromHeap(*ReaderFromName(reader), path, here), hr) << "read in this process";
  EXPECT_EQ(here.GetPixelsSize(), image.GetPixelsSize());
  if (image.GetPixels() && here.GetPixelsSize() == image.GetPixelsSize()) {
    EXPECT_EQ(std::memcmp(here.GetPixels(), image.GetPixels(), image.GetPixelsSize()), 0) << "pixels read here";
  }
  return {hr, std::string(text.begin(), text.end())};
}

// The header check of a BMP, made of its bytes on the heap.
HRESULT CheckBmpHeader(const Bytes& file) {
  SourceFile source;
  if (HRESULT hr = source.Hold(file, "case.bmp"); FAILED(hr)) return hr;
  return CheckHeader("bmp", source);
}

Rgba PixelAt(const Image& image, size_t x, size_t y) {
  const uint8_t* p = BytePixel(image, x, y);
  return {p[0], p[1], p[2], p[3]};
}

// Palette entry i of the BMPs here: red 10 i + 5, green 20 i, blue 30 i.
Rgba Entry(int i) { return {10 * i + 5, 20 * i, 30 * i, 255}; }
constexpr Rgba kBlack = {0, 0, 0, 255};

// A BMP with an info header of `infoBytes`, `masks` from its 40th byte (in
// the header, or after a 40-byte one), `colours` palette entries as Entry(i)
// describes, then `data`.
Bytes Bmp(uint32_t infoBytes, int32_t width, int32_t height, uint16_t bits, uint32_t compression, uint32_t colours,
          const Bytes& data, const Bytes& masks = {}) {
  const uint32_t headers = 14 + std::max<uint32_t>(infoBytes, 40 + static_cast<uint32_t>(masks.size()));
  const uint32_t dataOffset = headers + 4 * colours;
  Bytes b = BmpHeaders(infoBytes, width, height, bits, compression, colours, dataOffset, dataOffset + data.size(),
                       data.size());
  b.insert(b.end(), masks.begin(), masks.end());
  b.resize(headers, 0);
  for (uint32_t i = 0; i < colours; ++i) Put(b, uint32_t(10 * i + 5) << 16 | (20 * i) << 8 | (30 * i), 4);
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

// The picture run-length data paints, as the format describes it: rows from
// the bottom, escapes 0 0 (end of line), 0 1 (end of bitmap), 0 2 dx dy
// (delta), 0 n (n indices, padded to a word); RLE4 runs alternate the two
// nibbles, high first. Unpainted pixels are black. A plain re-statement of
// the format, kept apart from the reader's own loop by painting into a map.
std::vector<std::vector<Rgba>> Painted(const Bytes& data, bool four, size_t width, size_t height) {
  std::vector<std::vector<Rgba>> rows(height, std::vector<Rgba>(width, kBlack));  // from the bottom
  size_t x = 0, y = 0;
  auto nibble = [](uint8_t byte, size_t i) { return i % 2 == 0 ? byte >> 4 : byte & 15; };
  for (size_t at = 0; at + 1 < data.size();) {
    const uint8_t n = data[at], c = data[at + 1];
    at += 2;
    if (n > 0) {
      for (size_t i = 0; i < n; ++i) rows[y][x++] = Entry(four ? nibble(c, i) : c);
    } else if (c == 0) {
      x = 0;
      ++y;
    } else if (c == 1) {
      break;
    } else if (c == 2) {
      x += data[at];
      y += data[at + 1];
      at += 2;
    } else {
      for (size_t i = 0; i < c; ++i) rows[y][x++] = Entry(four ? nibble(data[at + i / 2], i) : data[at + i]);
      const size_t bytes = four ? (c + 1) / 2 : c;
      at += bytes + bytes % 2;
    }
  }
  return rows;
}

TEST(ValidLayouts, BmpRunLengthDataThatSkipsOpensWithItsPixels) {
  struct Case {
    const char* name;
    int32_t width, height;
    bool four;
    Bytes data;
  };
  // Rows of 64 of which the data paints a few pixels: far fewer bytes than a
  // run of 255 for every two would need.
  Bytes trailingEnds;
  for (int row = 0; row < 48; ++row) {
    for (uint8_t v : {uint8_t(2 + row % 5), uint8_t(row % 4)}) trailingEnds.push_back(v);
    for (uint8_t v : {0, 0}) trailingEnds.push_back(v);
  }
  trailingEnds.insert(trailingEnds.end(), {0, 1});
  const Case cases[] = {
      {"each row ends with an end of line", 64, 48, false, trailingEnds},
      {"end of bitmap after the second row", 64, 64, false, {3, 1, 0, 0, 0, 3, 2, 3, 1, 0, 2, 4, 0, 1}},
      // Counted as the rows it skips, a delta lets 6 bytes stand for 2048 x 256.
      {"a delta over 255 rows", 2048, 256, false, {0, 2, 0, 255, 3, 5, 0, 1}},
      {"delta escapes over the background", 64, 64, false, {0, 2, 10, 20, 2, 3, 0, 2, 40, 30, 1, 2, 0, 1}},
      // As one writer has it: the last row too ends with an end of line.
      {"end of line before the end of bitmap", 4, 2, false, {4, 1, 0, 0, 2, 2, 2, 3, 0, 0, 0, 1}},
      {"RLE4 runs and an odd absolute run", 8, 2, true, {5, 0x12, 0, 3, 0x34, 0x50, 0, 0, 8, 0x33, 0, 1}},
      {"RLE4 skipping most of 64 x 64", 64, 64, true, {0, 2, 7, 9, 6, 0x21, 0, 0, 0, 1}},
      {"128 x 128 from an end of bitmap, as much as 2 bytes may leave", 128, 128, false, {0, 1}},
  };
  TemporaryDirectory dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(dir / "case.bmp", Bmp(40, c.width, c.height, c.four ? 4 : 8, c.four ? 2 : 1, 6, c.data));
    ScratchImage image;
    const Read read = ReadThroughDecoder("wic", dir / "case.bmp", image);
    ASSERT_EQ(read.hr, S_OK) << std::hex << read.hr << " " << read.debug;
    const Image& picture = *image.GetImage(0, 0, 0);
    ASSERT_EQ(picture.format, DXGI_FORMAT_R8G8B8A8_UNORM);
    ASSERT_EQ(picture.width, size_t(c.width));
    ASSERT_EQ(picture.height, size_t(c.height));
    const auto expected = Painted(c.data, c.four, c.width, c.height);
    for (size_t y = 0; y < picture.height; ++y) {
      for (size_t x = 0; x < picture.width; ++x)
        ASSERT_EQ(PixelAt(picture, x, y), expected[picture.height - 1 - y][x]) << x << "," << y;
    }
  }
}

TEST(ValidLayouts, BmpRunLengthDataOutsideTheImageIsRefused) {
  struct Case {
    const char* name;
    int32_t width, height;
    Bytes data;
    HRESULT expected;
  };
  const Case cases[] = {
      {"a run past its row", 8, 8, {9, 1, 0, 1}, E_INVALID_DATA},
      {"an absolute run past its row", 4, 4, {0, 5, 1, 1, 1, 1, 1, 0, 0, 1}, E_INVALID_DATA},
      {"a delta past the image", 8, 8, {0, 2, 0, 9, 1, 1, 0, 1}, E_INVALID_DATA},
      {"an index past the palette", 8, 8, {2, 6, 0, 1}, E_INVALID_DATA},
      {"ends of line past the last row", 2, 2, {0, 0, 0, 0, 0, 0, 0, 1}, E_INVALID_DATA},
      // One pixel more than an end of bitmap may leave: 8192 a byte of data.
      {"129 x 128 from an end of bitmap", 129, 128, {0, 1}, E_HANDLE_EOF},
  };
  TemporaryDirectory dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(dir / "case.bmp", Bmp(40, c.width, c.height, 8, 1, 6, c.data));
    ScratchImage image;
    const Read read = ReadThroughDecoder("wic", dir / "case.bmp", image);
    EXPECT_EQ(read.hr, c.expected) << std::hex << read.hr << " " << read.debug;
    EXPECT_EQ(image.GetPixels(), nullptr);
  }
}

// An absolute run's pad byte keeps the next code on a word; data that ends
// with the run needs none, and writers leave it out. Data that ends inside
// a run's indices or a delta is cut short.
TEST(ValidLayouts, BmpRunLengthDataMayEndWithoutItsLastPadByteButNoEarlier) {
  struct Case {
    const char* name;
    bool four;
    Bytes data;
    HRESULT expected;
  };
  const Case cases[] = {
      {"RLE8 ending after an absolute run of 3", false, {2, 1, 0, 3, 1, 2, 3}, S_OK},
      {"RLE8 ending after an absolute run of 5, on the second row", false, {0, 0, 0, 5, 5, 4, 3, 2, 1}, S_OK},
      {"RLE4 ending after an absolute run of 3 bytes", true, {3, 0x12, 0, 5, 0x12, 0x34, 0x50}, S_OK},
      {"RLE8 absolute run an index short", false, {2, 1, 0, 3, 1, 2}, E_HANDLE_EOF},
      {"RLE4 absolute run a byte short", true, {0, 5, 0x12, 0x34}, E_HANDLE_EOF},
      {"a delta without its rows", false, {2, 1, 0, 2, 1}, E_HANDLE_EOF},
  };
  TemporaryDirectory dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes file = Bmp(40, 8, 2, c.four ? 4 : 8, c.four ? 2 : 1, 6, c.data);
    EXPECT_EQ(CheckBmpHeader(file), c.expected) << "the header check agrees with the reader";
    WriteFile(dir / "case.bmp", file);
    ScratchImage image;
    const Read read = ReadThroughDecoder("wic", dir / "case.bmp", image);
    ASSERT_EQ(read.hr, c.expected) << std::hex << read.hr << " " << read.debug;
    if (FAILED(c.expected)) {
      EXPECT_EQ(image.GetPixels(), nullptr);
      continue;
    }
    const Image& picture = *image.GetImage(0, 0, 0);
    const auto expected = Painted(c.data, c.four, 8, 2);
    for (size_t y = 0; y < 2; ++y) {
      for (size_t x = 0; x < 8; ++x) EXPECT_EQ(PixelAt(picture, x, y), expected[1 - y][x]) << x << "," << y;
    }
  }
  // As a writer made one: 4 x 1, a grey palette, three indices and no pad.
  ScratchImage image;
  const Read read =
      ReadThroughDecoder("wic", std::filesystem::path(LUMIVEX_VALID_DIR) / "bmp-rle8-odd-absolute-at-end.bmp", image);
  ASSERT_EQ(read.hr, S_OK) << std::hex << read.hr << " " << read.debug;
  const Image& picture = *image.GetImage(0, 0, 0);
  ASSERT_EQ(picture.width, 4u);
  ASSERT_EQ(picture.height, 1u);
  const Rgba row[4] = {{10, 10, 10, 255}, {20, 20, 20, 255}, {30, 30, 30, 255}, kBlack};
  for (size_t x = 0; x < 4; ++x) EXPECT_EQ(PixelAt(picture, x, 0), row[x]) << x;
}

TEST(ValidLayouts, BmpOs2HeaderOf64BytesOpens) {
  // 3 x 2, bottom row first; rows padded to 4 bytes.
  const Bytes indices = {1, 2, 3, 0, 4, 5, 0, 0};
  const Bytes bgr = {30, 20, 10, 60, 50, 40, 90, 80, 70, 0, 0, 0, 3, 2, 1, 6, 5, 4, 9, 8, 7, 0, 0, 0};
  TemporaryDirectory dir;
  {
    SCOPED_TRACE("8-bit palette");
    WriteFile(dir / "os2.bmp", Bmp(64, 3, 2, 8, 0, 6, indices));
    ScratchImage image;
    const Read read = ReadThroughDecoder("wic", dir / "os2.bmp", image);
    ASSERT_EQ(read.hr, S_OK) << std::hex << read.hr << " " << read.debug;
    const Image& picture = *image.GetImage(0, 0, 0);
    ASSERT_EQ(picture.width, 3u);
    ASSERT_EQ(picture.height, 2u);
    const int top[3] = {4, 5, 0}, bottom[3] = {1, 2, 3};
    for (size_t x = 0; x < 3; ++x) {
      EXPECT_EQ(PixelAt(picture, x, 0), Entry(top[x])) << x;
      EXPECT_EQ(PixelAt(picture, x, 1), Entry(bottom[x])) << x;
    }
  }
  {
    SCOPED_TRACE("24-bit");
    WriteFile(dir / "os2.bmp", Bmp(64, 3, 2, 24, 0, 0, bgr));
    ScratchImage image;
    const Read read = ReadThroughDecoder("wic", dir / "os2.bmp", image);
    ASSERT_EQ(read.hr, S_OK) << std::hex << read.hr << " " << read.debug;
    const Image& picture = *image.GetImage(0, 0, 0);
    EXPECT_EQ(PixelAt(picture, 0, 0), (Rgba{1, 2, 3, 255}));
    EXPECT_EQ(PixelAt(picture, 2, 0), (Rgba{7, 8, 9, 255}));
    EXPECT_EQ(PixelAt(picture, 1, 1), (Rgba{40, 50, 60, 255}));
  }
}

TEST(ValidLayouts, BmpFourthByteIsAlphaOnlyWhereAMaskSaysSo) {
  const auto masks = [](bool alpha) {
    Bytes m;
    for (uint32_t v : {0x00FF0000u, 0x0000FF00u, 0x000000FFu}) Put(m, v, 4);
    if (alpha) Put(m, 0xFF000000u, 4);
    return m;
  };
  // 2 x 1: blue, green, red, fourth byte.
  const Bytes pixels = {10, 20, 30, 0, 40, 50, 60, 128};
  struct Case {
    const char* name;
    uint32_t infoBytes, compression;
    Bytes masks;  // after a 40-byte header, or in the header past its 40th byte
    bool alpha;
  };
  const Case cases[] = {
      {"BI_RGB, 40-byte header", 40, 0, {}, false},
      {"BI_RGB, 52-byte header", 52, 0, {}, false},
      {"bit fields, 40-byte header", 40, 3, masks(false), false},
      {"bit fields, 52-byte header", 52, 3, masks(false), false},
      {"bit fields with an alpha mask, 56-byte header", 56, 3, masks(true), true},
      {"alpha bit fields, 40-byte header", 40, 6, masks(true), true},
  };
  TemporaryDirectory dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(dir / "case.bmp", Bmp(c.infoBytes, 2, 1, 32, c.compression, 0, pixels, c.masks));
    ScratchImage image;
    const Read read = ReadThroughDecoder("wic", dir / "case.bmp", image);
    ASSERT_EQ(read.hr, S_OK) << std::hex << read.hr << " " << read.debug;
    const Image& picture = *image.GetImage(0, 0, 0);
    ASSERT_EQ(picture.format, DXGI_FORMAT_R8G8B8A8_UNORM);
    EXPECT_EQ(PixelAt(picture, 0, 0), (Rgba{30, 20, 10, c.alpha ? 0 : 255}));
    EXPECT_EQ(PixelAt(picture, 1, 0), (Rgba{60, 50, 40, c.alpha ? 128 : 255}));
  }
}

// A TGA: header, `map` (entries of mapBits), `pixels` as stored.
Bytes Tga(uint8_t type, uint16_t mapFirst, uint16_t mapLength, uint8_t mapBits, uint16_t width, uint16_t height,
          uint8_t bits, uint8_t descriptor, const Bytes& map, const Bytes& pixels) {
  Bytes b = {0, uint8_t(mapLength ? 1 : 0), type};
  Put(b, mapFirst, 2);
  Put(b, mapLength, 2);
  b.push_back(mapBits);
  Put(b, 0, 4);
  Put(b, width, 2);
  Put(b, height, 2);
  b.push_back(bits);
  b.push_back(descriptor);
  b.insert(b.end(), map.begin(), map.end());
  b.insert(b.end(), pixels.begin(), pixels.end());
  return b;
}

TEST(ValidLayouts, TgaColourMapsAndSixteenBitPixelsKeepTheirEntriesAndAlpha) {
  // Map entries as blue, green, red (, alpha): entry k is (k + 1) * (10, 20, 30), alpha 40 k.
  const auto map = [](int entries, int bits) {
    Bytes m;
    for (int k = 0; k < entries; ++k) {
      for (int v : {30 * (k + 1), 20 * (k + 1), 10 * (k + 1)}) m.push_back(static_cast<uint8_t>(v));
      if (bits == 32) m.push_back(static_cast<uint8_t>(40 * k));
    }
    return m;
  };
  const auto entry = [](int k, bool alpha) {
    return Rgba{10 * (k + 1), 20 * (k + 1), 30 * (k + 1), alpha ? 40 * k : 255};
  };
  // 16-bit: 1 alpha bit, 5 bits red, green, blue: red 31 with alpha, blue 31 without.
  const Bytes sixteen = {0x00, 0xFC, 0x1F, 0x00};
  struct Case {
    const char* name;
    Bytes file;
    std::array<Rgba, 4> expected;  // 2 x 2, top row first
  };
  const Case cases[] = {
      // Top-left origin; indices 16 to 19 name the four entries stored.
      {"map origin 16",
       Tga(1, 16, 4, 24, 2, 2, 8, 0x20, map(4, 24), {16, 17, 18, 19}),
       {entry(0, false), entry(1, false), entry(2, false), entry(3, false)}},
      {"map origin 16, run-length",
       Tga(9, 16, 4, 24, 2, 2, 8, 0x20, map(4, 24), {0x81, 19, 0x01, 16, 17}),
       {entry(3, false), entry(3, false), entry(0, false), entry(1, false)}},
      {"32-bit map",
       Tga(1, 0, 4, 32, 2, 2, 8, 0x20, map(4, 32), {0, 1, 2, 3}),
       {entry(0, true), entry(1, true), entry(2, true), entry(3, true)}},
      // Bottom-left origin: the stored rows are bottom first.
      {"16-bit, an alpha bit",
       Tga(2, 0, 0, 0, 2, 2, 16, 0x01, {}, {0x00, 0xFC, 0x1F, 0x00, 0x00, 0x7C, 0x1F, 0x80}),
       {Rgba{255, 0, 0, 0}, Rgba{0, 0, 255, 255}, Rgba{255, 0, 0, 255}, Rgba{0, 0, 255, 0}}},
      {"16-bit, no attribute bits",
       Tga(2, 0, 0, 0, 2, 1, 16, 0x20, {}, sixteen),
       {Rgba{255, 0, 0, 255}, Rgba{0, 0, 255, 255}, Rgba{}, Rgba{}}},
  };
  TemporaryDirectory dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(dir / "case.tga", c.file);
    ScratchImage image;
    const Read read = ReadThroughDecoder("tga", dir / "case.tga", image);
    ASSERT_EQ(read.hr, S_OK) << std::hex << read.hr << " " << read.debug;
    const Image& picture = *image.GetImage(0, 0, 0);
    ASSERT_EQ(picture.format, DXGI_FORMAT_R8G8B8A8_UNORM);
    for (size_t i = 0; i < picture.width * picture.height; ++i)
      EXPECT_EQ(PixelAt(picture, i % picture.width, i / picture.width), c.expected[i]) << i;
  }
  // Indices outside the stored entries stay refused.
  for (const Bytes& indices : {Bytes{15, 16, 17, 18}, Bytes{16, 17, 18, 20}}) {
    WriteFile(dir / "case.tga", Tga(1, 16, 4, 24, 2, 2, 8, 0x20, map(4, 24), indices));
    ScratchImage image;
    const Read read = ReadThroughDecoder("tga", dir / "case.tga", image);
    EXPECT_EQ(read.hr, E_INVALID_DATA) << std::hex << read.hr << " " << read.debug;
  }
}

// A value as a Radiance file stores it: three 8-bit mantissas sharing the
// exponent of the largest.
void PutRgbe(Bytes& b, double x, double y, double z) {
  int exponent;
  std::frexp(std::max({x, y, z}), &exponent);
  for (double v : {x, y, z}) b.push_back(static_cast<uint8_t>(std::floor(std::ldexp(v, 8 - exponent))));
  b.push_back(static_cast<uint8_t>(exponent + 128));
}

TEST(ValidLayouts, RadianceXyzeBecomesLinearSrgb) {
  // XYZ of the sRGB primaries and of D65 white, from the sRGB standard's
  // forward matrix: each must come back as its unit RGB.
  const double xyz[4][3] = {
      {0.4124, 0.2126, 0.0193}, {0.3576, 0.7152, 0.1192}, {0.1805, 0.0722, 0.9505}, {0.9505, 1.0, 1.089}};
  const double rgb[4][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}};
  const std::string header = "#?RADIANCE\nFORMAT=32-bit_rle_xyze\n\n-Y 1 +X 4\n";
  Bytes file(header.begin(), header.end());
  for (const auto& v : xyz) PutRgbe(file, v[0], v[1], v[2]);
  TemporaryDirectory dir;
  WriteFile(dir / "xyz.hdr", file);
  ScratchImage image;
  const Read read = ReadThroughDecoder("hdr", dir / "xyz.hdr", image);
  ASSERT_EQ(read.hr, S_OK) << std::hex << read.hr << " " << read.debug;
  const Image& picture = *image.GetImage(0, 0, 0);
  ASSERT_EQ(picture.format, DXGI_FORMAT_R32G32B32A32_FLOAT);
  ASSERT_EQ(picture.width, 4u);
  for (size_t x = 0; x < 4; ++x) {
    const float* p = FloatPixel(picture, x, 0);
    // 8-bit mantissas lose up to 1/128 of the largest value, and the
    // matrix's rows sum to about 5 in magnitude.
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(p[k], rgb[x][k], 0.05) << x << " channel " << k;
    EXPECT_EQ(p[3], 1.0f);
  }
}

// Every byte of small files our own readers take, changed one at a time, and
// every truncation: read in this process from the heap, so that the sanitizers
// see any access past the file or the image. The bytes that choose the reader (BMP
// compression and header size, TGA type and bit depth) are kept, so that no
// change hands the file to the library here. A read fails cleanly or gives
// an image no larger than a few thousand pixels a byte of file.
TEST(ValidLayouts, OwnReadersSurviveEveryChangedByte) {
  Bytes rle8 = {3, 1, 0, 0, 0, 2, 1, 1, 0, 3, 1, 2, 3, 0, 2, 4, 0, 0, 0, 1};
  struct Case {
    const char* name;
    const char* type;
    Bytes file;
    std::vector<size_t> kept;
  };
  const Case cases[] = {
      {"RLE8", ".bmp", Bmp(40, 6, 4, 8, 1, 6, rle8), {14, 15, 16, 17, 30, 31, 32, 33}},
      {"RLE4",
       ".bmp",
       Bmp(40, 8, 2, 4, 2, 6, {5, 0x12, 0, 3, 0x34, 0x50, 0, 0, 8, 0x33, 0, 1}),
       {14, 15, 16, 17, 30, 31, 32, 33}},
      {"OS/2 2.x", ".bmp", Bmp(64, 3, 2, 8, 0, 6, {1, 2, 3, 0, 4, 5, 0, 0}), {14, 15, 16, 17, 30, 31, 32, 33}},
      {"TGA map, run-length",
       ".tga",
       Tga(9, 16, 4, 24, 2, 2, 8, 0x20, Bytes(12, 40), {0x81, 19, 0x01, 16, 17}),
       {2, 16}},
      {"TGA 16-bit",
       ".tga",
       Tga(2, 0, 0, 0, 2, 2, 16, 0x01, {}, {0x00, 0xFC, 0x1F, 0x00, 0x00, 0x7C, 0x1F, 0x80}),
       {2, 16}},
  };
  TemporaryDirectory dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Bytes> variants;
    for (size_t length = 0; length < c.file.size(); ++length)
      variants.emplace_back(c.file.begin(), c.file.begin() + length);
    for (size_t i = 0; i < c.file.size(); ++i) {
      if (std::find(c.kept.begin(), c.kept.end(), i) != c.kept.end()) continue;
      for (uint8_t v : {uint8_t(0), uint8_t(0xFF), uint8_t(0x80), uint8_t(c.file[i] ^ 1)}) {
        variants.push_back(c.file);
        variants.back()[i] = v;
      }
    }
    const auto path = dir / (std::string("case") + c.type);
    const ReaderKind kind = std::string(c.type) == ".tga" ? ReaderKind::Tga : ReaderKind::Wic;
    for (const Bytes& variant : variants) {
      WriteFile(path, variant);
      ScratchImage image;
      const HRESULT hr = ReadFromHeap(kind, path, image);
      if (FAILED(hr)) {
        EXPECT_EQ(image.GetPixels(), nullptr);
        continue;
      }
      const Image& picture = *image.GetImage(0, 0, 0);
      EXPECT_LE(picture.width * picture.height, 8192 * variant.size());
    }
  }
}

}  // namespace
