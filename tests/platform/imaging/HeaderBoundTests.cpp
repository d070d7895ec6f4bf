// The bounds a header must meet before a decoder reads the file: what each
// format's coding can produce at most from the data the file holds, the
// codings that set no bound, pixel data that starts inside the headers,
// subsampled colour the library cannot place, and the tiles a tiled image needs.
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

const std::filesystem::path kHostile = LUMIVEX_HOSTILE_DIR;

void Put(Bytes& b, uint64_t v, int size) {
  for (int i = 0; i < size; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

ReaderKind KindOf(const std::filesystem::path& path) {
  const std::string type = path.extension().string();
  return type == ".dds" ? ReaderKind::Dds : type == ".tga" ? ReaderKind::Tga : ReaderKind::Wic;
}

// A read through the decoder process, as the program reads: a file that made
// a decoder spin costs its limit, not the test's patience.
struct Read {
  HRESULT hr;
  std::string debug;
  uint64_t peakBytes;
};

Read ReadThroughDecoder(const std::filesystem::path& path, ScratchImage& image) {
  lumivex::diagnostics::DebugOutputCapture capture;
  DecoderUsage usage;
  const HRESULT hr = ReadInDecoderProcess(ReaderName(KindOf(path)), path, image, DefaultDecoderLimits(), &usage);
  const std::wstring text = capture.Text();
  return {hr, std::string(text.begin(), text.end()), usage.peakResidentBytes};
}

bool RefusedAtTheHeader(const Read& read) { return FAILED(read.hr) && read.debug.find("refused") != std::string::npos; }

TEST(HeaderBounds, SmallFilesClaimingLargeImagesAreRefusedAtTheHeader) {
  struct Case {
    const char* file;
    HRESULT expected;
  };
  const Case cases[] = {
      // Arithmetic coding and a height left to DNL set no bound.
      {"jpg-arith-4096sq-100B.jpg", E_NOT_SUPPORTED},
      {"jpg-arith-progressive-8192x4096.jpg", E_NOT_SUPPORTED},
      {"jpg-height0-dnl.jpg", E_NOT_SUPPORTED},
      // IPTC records running past their segment, which the decoder reads on.
      {"jpeg-iptc-overread.jpg", E_INVALID_DATA},
      // Run-length data that skips every pixel.
      {"bmp-rle4-8192sq-eob.bmp", E_HANDLE_EOF},
      {"bmp-rle8-16384sq-eob.bmp", E_HANDLE_EOF},
      {"bmp-dataoffset-into-header.bmp", E_INVALID_DATA},
      // TIFF compressions beyond none, LZW, deflate and PackBits.
      {"tif-jpeg7-16384sq-rgb.tif", E_HANDLE_EOF},
      {"tif-ojpeg-8192sq-rgb.tif", E_HANDLE_EOF},
      {"tif-lzma-8192sq-rgb.tif", E_HANDLE_EOF},
      {"tif-zstd-8192sq-rgb.tif", E_HANDLE_EOF},
      {"tif-g4-16384sq-32B.tif", E_HANDLE_EOF},
      {"tif-huge-tile.tif", E_FILE_TOO_LARGE},
      {"tif-ycbcr-subsampling-4x4-3x3.tif", E_NOT_SUPPORTED},
      // DDS layouts left to the generic decoder, and those it spins on.
      {"dds-legacy-rgb24-8192sq.dds", E_HANDLE_EOF},
      {"dds-ati2-8192sq.dds", E_HANDLE_EOF},
      {"dds-alpha-only-32bit.dds", E_INVALID_DATA},
      {"dds-alpha-only-32bit-pal8flag.dds", E_INVALID_DATA},
      {"fuzz-timeout-4b4dbd03.dds", E_INVALID_DATA},
      {"fuzz-timeout-4fb504ca.dds", E_INVALID_DATA},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ScratchImage image;
    const Read read = ReadThroughDecoder(kHostile / c.file, image);
    EXPECT_EQ(read.hr, c.expected) << std::hex << read.hr << " " << read.debug;
    EXPECT_TRUE(RefusedAtTheHeader(read)) << read.debug;
    EXPECT_EQ(image.GetPixels(), nullptr);
    // Well below what a decoder of the claimed size would take.
    EXPECT_LT(read.peakBytes, uint64_t(256) << 20);
  }
}

// A BMP of `width` x `height` with an info header of 40 bytes, the palette of
// `colours` entries (blue 40 i, green 40 i + 1, red 40 i + 2), and `data` at `dataOffset` (0: right after them).
Bytes Bmp(int32_t width, int32_t height, uint16_t bits, uint32_t compression, uint32_t colours, const Bytes& data,
          uint32_t dataOffset = 0) {
  const uint32_t after = 14 + 40 + 4 * colours;
  if (dataOffset == 0) dataOffset = after;
  Bytes b = BmpHeaders(40, width, height, bits, compression, colours, dataOffset,
                       std::max(after, dataOffset) + data.size(), data.size());
  for (uint32_t i = 0; i < colours; ++i) Put(b, (40 * i + 2) << 16 | (40 * i + 1) << 8 | 40 * i, 4);
  b.resize(std::max<size_t>(b.size(), dataOffset), 0);
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

TEST(HeaderBounds, BmpRunLengthDataMustPaintThePixelsAndPixelsFollowTheHeaders) {
  // Bottom row first: a run of 3 of entry 1 and one pixel of entry 2, then a
  // row of 4 of entry 3.
  const Bytes rle8 = {3, 1, 1, 2, 0, 0, 4, 3, 0, 1};
  struct Case {
    const char* name;
    Bytes file;
    HRESULT expected;  // S_OK: opens as the 4 x 2 picture above
  };
  const Case cases[] = {
      {"run-length, sound", Bmp(4, 2, 8, 1, 4, rle8), S_OK},
      // An end of bitmap leaves at most 8192 pixels a byte of data to the
      // background: 10 bytes at most 81920 of 1024 x 1024.
      {"run-length, 1024 x 1024 from a few runs", Bmp(1024, 1024, 8, 1, 4, rle8), E_HANDLE_EOF},
      {"run-length, end of bitmap only", Bmp(4096, 4096, 8, 1, 4, {0, 1}), E_HANDLE_EOF},
      {"4-bit run-length, end of bitmap only", Bmp(8192, 8192, 4, 2, 4, {0, 1}), E_HANDLE_EOF},
      {"pixels inside the file header", Bmp(4, 2, 8, 1, 4, rle8, 2), E_INVALID_DATA},
      {"pixels inside the info header", Bmp(4, 2, 8, 1, 4, rle8, 14 + 39), E_INVALID_DATA},
  };
  TemporaryDirectory dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(dir / "case.bmp", c.file);
    ScratchImage image;
    const Read read = ReadThroughDecoder(dir / "case.bmp", image);
    EXPECT_EQ(read.hr, c.expected) << std::hex << read.hr << " " << read.debug;
    if (c.expected != S_OK) {
      EXPECT_TRUE(RefusedAtTheHeader(read)) << read.debug;
      continue;
    }
    const Image& picture = *image.GetImage(0, 0, 0);
    ASSERT_EQ(picture.format, DXGI_FORMAT_R8G8B8A8_UNORM);
    ASSERT_EQ(picture.width, 4u);
    ASSERT_EQ(picture.height, 2u);
    const uint8_t entries[2][4] = {{3, 3, 3, 3}, {1, 1, 1, 2}};  // top row first
    for (size_t y = 0; y < 2; ++y) {
      for (size_t x = 0; x < 4; ++x) {
        const uint8_t* p = BytePixel(picture, x, y);
        EXPECT_EQ(std::vector<int>(p, p + 3),
                  (std::vector<int>{40 * entries[y][x] + 2, 40 * entries[y][x] + 1, 40 * entries[y][x]}))
            << x << "," << y;
      }
    }
  }
}

TEST(HeaderBounds, JpegCodingsThatSetNoBoundAreRefused) {
  TemporaryDirectory dir;
  ScratchImage source = MakeFloatImage();
  const auto good = dir / "good.jpg";
  ASSERT_EQ(SaveToWICFile(*source.GetImage(0, 0, 0), WIC_FLAGS_NONE, GetWICCodec(WIC_CODEC_JPEG), Wide(good).c_str()),
            S_OK);
  const Bytes file = ReadBytes(good);
  size_t frame = 0;
  for (size_t i = 2; i + 1 < file.size(); ++i) {
    if (file[i] == 0xFF && file[i + 1] == 0xC0) {
      frame = i;
      break;
    }
  }
  ASSERT_GT(frame, 0u) << "a baseline frame header";
  struct Case {
    const char* name;
    uint8_t marker;
    uint16_t height;
    HRESULT expected;
  };
  const Case cases[] = {
      {"baseline", 0xC0, 16, S_OK},
      {"extended Huffman", 0xC1, 16, S_OK},
      {"arithmetic", 0xC9, 16, E_NOT_SUPPORTED},
      {"progressive arithmetic", 0xCA, 16, E_NOT_SUPPORTED},
      {"height from DNL", 0xC0, 0, E_NOT_SUPPORTED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes patched = file;
    patched[frame + 1] = c.marker;
    patched[frame + 5] = static_cast<uint8_t>(c.height >> 8);
    patched[frame + 6] = static_cast<uint8_t>(c.height);
    WriteFile(dir / "case.jpg", patched);
    ScratchImage image;
    const Read read = ReadThroughDecoder(dir / "case.jpg", image);
    EXPECT_EQ(read.hr, c.expected) << std::hex << read.hr << " " << read.debug;
    if (c.expected != S_OK) {
      EXPECT_TRUE(RefusedAtTheHeader(read)) << read.debug;
    }
  }
}

struct TiffEntry {
  uint16_t tag, type;
  uint32_t count, value;
};

// A little-endian TIFF of one strip: the entries, then `extra` (values the
// entries point at, from offset `ExtraAt`), then the strip.
constexpr uint32_t ExtraAt(size_t entries) { return static_cast<uint32_t>(8 + 2 + entries * 12 + 4); }

Bytes Tiff(const std::vector<TiffEntry>& entries, const Bytes& extra, const Bytes& strip) {
  Bytes b = {'I', 'I', 42, 0};
  Put(b, 8, 4);
  Put(b, entries.size(), 2);
  for (const TiffEntry& e : entries) {
    Put(b, e.tag, 2);
    Put(b, e.type, 2);
    Put(b, e.count, 4);
    Put(b, e.value, 4);
  }
  Put(b, 0, 4);
  b.insert(b.end(), extra.begin(), extra.end());
  b.insert(b.end(), strip.begin(), strip.end());
  return b;
}

// Grey 8-bit (1-bit for the fax codes), `side` x `side` in one strip of
// `bytes`, which starts at `offset` (0: after the directory).
Bytes GreyTiff(uint32_t side, uint32_t compression, uint32_t bytes, uint32_t offset = 0) {
  const bool fax = compression >= 2 && compression <= 4;
  const std::vector<TiffEntry> entries = {{256, 4, 1, side},        {257, 4, 1, side}, {258, 3, 1, fax ? 1u : 8u},
                                          {259, 3, 1, compression}, {262, 3, 1, 1},    {273, 4, 1, 0},
                                          {277, 3, 1, 1},           {278, 4, 1, side}, {279, 4, 1, bytes}};
  std::vector<TiffEntry> placed = entries;
  placed[5].value = offset ? offset : ExtraAt(entries.size());
  Bytes strip(bytes);
  for (size_t i = 0; i < strip.size(); ++i) strip[i] = static_cast<uint8_t>(i * 7);
  return Tiff(placed, {}, strip);
}

TEST(HeaderBounds, TiffCompressionsAreBoundedByWhatTheirCodingCanProduce) {
  struct Case {
    const char* name;
    Bytes file;
    HRESULT expected;  // S_OK: passes the header, whatever the decoder then makes of the data
  };
  const Case cases[] = {
      {"none, whole", GreyTiff(64, 1, 64 * 64), S_OK},
      {"none, a byte short", GreyTiff(64, 1, 64 * 64 - 1), E_HANDLE_EOF},
      // A bit for every 8 x 8 block: 64 bytes hold 32768 pixels at most.
      {"JPEG within its bound", GreyTiff(128, 7, 64), S_OK},
      {"JPEG past its bound", GreyTiff(256, 7, 64), E_HANDLE_EOF},
      {"old-style JPEG past its bound", GreyTiff(256, 6, 64), E_HANDLE_EOF},
      // A bit for every row: 8 bytes hold 64 rows at most, of any width.
      {"G4 within its bound", GreyTiff(64, 4, 8), S_OK},
      {"G4 past its bound", GreyTiff(65, 4, 8), E_HANDLE_EOF},
      {"G3 past its bound", GreyTiff(65, 3, 8), E_HANDLE_EOF},
      // About 7090 bytes a byte for LZMA, 32768 for Zstandard.
      {"LZMA within its bound", GreyTiff(1024, 34925, 148), S_OK},
      {"LZMA past its bound", GreyTiff(1024, 34925, 147), E_HANDLE_EOF},
      {"Zstandard within its bound", GreyTiff(1024, 50000, 32), S_OK},
      {"Zstandard past its bound", GreyTiff(1024, 50000, 31), E_HANDLE_EOF},
      // No bound holds: refused at any size.
      {"JBIG", GreyTiff(4, 34661, 64), E_NOT_SUPPORTED},
      {"WebP", GreyTiff(4, 50001, 64), E_NOT_SUPPORTED},
      {"LERC", GreyTiff(4, 34887, 64), E_NOT_SUPPORTED},
      {"an unknown compression", GreyTiff(4, 12345, 64), E_NOT_SUPPORTED},
      // Pixel data inside the file's own header or directory.
      {"strip inside the file header", GreyTiff(4, 1, 16, 2), E_INVALID_DATA},
      {"strip inside the directory", GreyTiff(4, 1, 16, 8 + 2 + 12), E_INVALID_DATA},
  };
  TemporaryDirectory dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(dir / "case.tif", c.file);
    ScratchImage image;
    const Read read = ReadThroughDecoder(dir / "case.tif", image);
    if (c.expected == S_OK) {
      EXPECT_FALSE(RefusedAtTheHeader(read)) << read.debug;
      continue;
    }
    EXPECT_EQ(read.hr, c.expected) << std::hex << read.hr << " " << read.debug;
    EXPECT_TRUE(RefusedAtTheHeader(read)) << read.debug;
  }
}

// Writes `bytes` to `path` and reads it through the decoder. With a refusal
// other than S_OK the read must be refused at the header with it, and gives
// null; else the image, if it opened as `format` and `width` x `height`.
const Image* OpenedOrRefused(const std::filesystem::path& path, const Bytes& bytes, HRESULT refusal, DXGI_FORMAT format,
                             uint32_t width, uint32_t height, ScratchImage& image) {
  WriteFile(path, bytes);
  const Read read = ReadThroughDecoder(path, image);
  if (refusal != S_OK) {
    EXPECT_EQ(read.hr, refusal) << std::hex << read.hr << " " << read.debug;
    EXPECT_TRUE(RefusedAtTheHeader(read)) << read.debug;
    return nullptr;
  }
  EXPECT_EQ(read.hr, S_OK) << read.debug;
  if (read.hr != S_OK) return nullptr;
  const Image* picture = image.GetImage(0, 0, 0);
  EXPECT_EQ(picture->format, format);
  EXPECT_EQ(picture->width, width);
  EXPECT_EQ(picture->height, height);
  return picture->format == format && picture->width == width && picture->height == height ? picture : nullptr;
}

// A YCbCr TIFF of `width` x `height` whose luma is 10 x + 20 y and whose
// chroma is neutral, stored uncompressed in blocks of sx x sy.
Bytes YCbCrTiff(uint32_t width, uint32_t height, uint32_t sx, uint32_t sy) {
  Bytes strip;
  for (uint32_t by = 0; by < (height + sy - 1) / sy; ++by) {
    for (uint32_t bx = 0; bx < (width + sx - 1) / sx; ++bx) {
      for (uint32_t j = 0; j < sy; ++j) {
        for (uint32_t i = 0; i < sx; ++i) {
          const uint32_t x = bx * sx + i, y = by * sy + j;
          strip.push_back(x < width && y < height ? static_cast<uint8_t>(10 * x + 20 * y) : 0);
        }
      }
      strip.push_back(128);
      strip.push_back(128);
    }
  }
  const std::vector<TiffEntry> entries = {{256, 4, 1, width},
                                          {257, 4, 1, height},
                                          {258, 3, 3, 0},
                                          {259, 3, 1, 1},
                                          {262, 3, 1, 6},
                                          {273, 4, 1, 0},
                                          {277, 3, 1, 3},
                                          {278, 4, 1, height},
                                          {279, 4, 1, static_cast<uint32_t>(strip.size())},
                                          {530, 3, 2, sx | (sy << 16)}};
  std::vector<TiffEntry> placed = entries;
  const uint32_t extra = ExtraAt(entries.size());
  placed[2].value = extra;
  placed[5].value = extra + 6;
  Bytes bits;
  for (int i = 0; i < 3; ++i) Put(bits, 8, 2);
  return Tiff(placed, bits, strip);
}

TEST(HeaderBounds, SubsampledTiffColourOpensRightOrIsRefused) {
  struct Case {
    uint32_t width, height, sx, sy;
    bool opens;
  };
  const Case cases[] = {
      {3, 3, 1, 1, true},   {8, 8, 2, 1, true},  {8, 8, 2, 2, true},  {7, 5, 2, 2, true},
      {12, 12, 4, 2, true}, {3, 3, 4, 4, false}, {8, 8, 4, 4, false}, {12, 12, 4, 4, false},
  };
  TemporaryDirectory dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " in blocks of " + std::to_string(c.sx) +
                 "x" + std::to_string(c.sy));
    ScratchImage image;
    const Image* opened =
        OpenedOrRefused(dir / "case.tif", YCbCrTiff(c.width, c.height, c.sx, c.sy), c.opens ? S_OK : E_NOT_SUPPORTED,
                        DXGI_FORMAT_R8G8B8A8_UNORM, c.width, c.height, image);
    if (!opened) continue;
    const Image& picture = *opened;
    for (size_t y = 0; y < c.height; ++y) {
      for (size_t x = 0; x < c.width; ++x) {
        const uint8_t* p = BytePixel(picture, x, y);
        // Neutral chroma leaves grey at the luma; the full-range conversion
        // rounds to within a level.
        const int luma = static_cast<uint8_t>(10 * x + 20 * y);
        for (int k = 0; k < 3; ++k) ASSERT_NEAR(p[k], luma, 1) << x << "," << y << " channel " << k;
      }
    }
  }
}

// A grey 8-bit uncompressed TIFF of `width` x `height` in tiles of
// `tileWidth` x `tileLength`, across then down, of which the first `stored`
// are in the file; pixel (x, y) holds 3 x + 5 y.
Bytes TiledTiff(uint32_t width, uint32_t height, uint32_t tileWidth, uint32_t tileLength, uint32_t stored) {
  const uint32_t across = (width + tileWidth - 1) / tileWidth;
  const uint32_t tileBytes = tileWidth * tileLength;
  Bytes tiles;
  for (uint32_t t = 0; t < stored; ++t) {
    for (uint32_t j = 0; j < tileLength; ++j) {
      for (uint32_t i = 0; i < tileWidth; ++i) {
        const uint32_t x = t % across * tileWidth + i, y = t / across * tileLength + j;
        tiles.push_back(x < width && y < height ? static_cast<uint8_t>(3 * x + 5 * y) : 0);
      }
    }
  }
  std::vector<TiffEntry> entries = {
      {256, 4, 1, width}, {257, 4, 1, height},    {258, 3, 1, 8},          {259, 3, 1, 1},      {262, 3, 1, 1},
      {277, 3, 1, 1},     {322, 4, 1, tileWidth}, {323, 4, 1, tileLength}, {324, 4, stored, 0}, {325, 4, stored, 0}};
  // One value sits in its entry, more in the extra bytes: the offsets, then the counts.
  const uint32_t extraAt = ExtraAt(entries.size());
  const uint32_t tilesAt = extraAt + (stored > 1 ? 8 * stored : 0);
  Bytes extra;
  if (stored > 1) {
    for (uint32_t t = 0; t < stored; ++t) Put(extra, tilesAt + t * tileBytes, 4);
    for (uint32_t t = 0; t < stored; ++t) Put(extra, tileBytes, 4);
    entries[8].value = extraAt;
    entries[9].value = extraAt + 4 * stored;
  } else {
    entries[8].value = tilesAt;
    entries[9].value = tileBytes;
  }
  return Tiff(entries, extra, tiles);
}

// Tiles and images whose sides differ: the tiles an image needs are counted
// across by the tile width and down by the tile length.
TEST(HeaderBounds, TiledTiffNeedsATileForEveryPlaceAcrossAndDown) {
  struct Case {
    uint32_t width, height, tileWidth, tileLength, stored;
    bool opens;
  };
  const Case cases[] = {
      {40, 12, 32, 16, 2, true},   // 2 across, 1 down
      {12, 40, 32, 16, 3, true},   // 1 across, 3 down
      {12, 40, 32, 16, 2, false},  // the last row of tiles is missing
      {40, 12, 16, 32, 3, true},   // 3 across, 1 down
      {40, 12, 16, 32, 2, false},
  };
  TemporaryDirectory dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " in tiles of " +
                 std::to_string(c.tileWidth) + "x" + std::to_string(c.tileLength) + ", " + std::to_string(c.stored) +
                 " stored");
    ScratchImage image;
    const Image* opened =
        OpenedOrRefused(dir / "case.tif", TiledTiff(c.width, c.height, c.tileWidth, c.tileLength, c.stored),
                        c.opens ? S_OK : E_INVALID_DATA, DXGI_FORMAT_R8_UNORM, c.width, c.height, image);
    if (!opened) continue;
    const Image& picture = *opened;
    for (size_t y = 0; y < c.height; ++y) {
      for (size_t x = 0; x < c.width; ++x) {
        ASSERT_EQ(picture.pixels[y * picture.rowPitch + x], static_cast<uint8_t>(3 * x + 5 * y)) << x << "," << y;
      }
    }
  }
}

}  // namespace
