// Valid files of designs other writers make open with the pixels they mean:
// bytes libjpeg skips between JPEG segments, TIFF fields the library ignores,
// a thumbnail before the full image, 64-bit samples, CIE L*a*b* colour,
// premultiplied alpha, and the JPEG XR layouts of 16-bit BGR and interleaved
// alpha. Each expected value comes from the format's document or from an
// independent decoder, as the case says.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "ImagingTestSupport.h"
#include "platform/diagnostics/DebugOutput.h"
#include "platform/storage/Win32Errors.h"

using namespace DirectX;
using namespace imaging_test;

namespace {

using Bytes = std::vector<uint8_t>;

const std::filesystem::path kValid = LUMIVEX_VALID_DIR;

struct Opened {
  HRESULT hr;
  std::string debug;
};

Opened Open(const std::filesystem::path& path, ScratchImage& image) {
  lumivex::diagnostics::DebugOutputCapture capture;
  const HRESULT hr = LoadFromWICFile(Wide(path).c_str(), WIC_FLAGS_NONE, nullptr, image);
  const std::wstring text = capture.Text();
  return {hr, std::string(text.begin(), text.end())};
}

// Writes `file` as a TIFF and opens it: its image, or null after a failure.
const DirectX::Image* OpenTiff(const TemporaryDirectory& dir, const Bytes& file, ScratchImage& image) {
  WriteFile(dir / "case.tif", file);
  const Opened opened = Open(dir / "case.tif", image);
  EXPECT_EQ(opened.hr, S_OK) << opened.debug;
  return SUCCEEDED(opened.hr) ? image.GetImage(0, 0, 0) : nullptr;
}

std::vector<float> PixelFloats(const Image& image, size_t x, size_t y) {
  const uint8_t* p = image.pixels + y * image.rowPitch;
  switch (image.format) {
    case DXGI_FORMAT_R8G8B8A8_UNORM:
      p += 4 * x;
      return {p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f, p[3] / 255.0f};
    case DXGI_FORMAT_R16G16B16A16_UNORM: {
      uint16_t v[4];
      std::memcpy(v, p + 8 * x, sizeof v);
      return {v[0] / 65535.0f, v[1] / 65535.0f, v[2] / 65535.0f, v[3] / 65535.0f};
    }
    case DXGI_FORMAT_R32G32B32A32_FLOAT: {
      float v[4];
      std::memcpy(v, p + 16 * x, sizeof v);
      return {v[0], v[1], v[2], v[3]};
    }
    case DXGI_FORMAT_R32_FLOAT: {
      float v;
      std::memcpy(&v, p + 4 * x, sizeof v);
      return {v};
    }
    case DXGI_FORMAT_R8_UNORM:
      return {p[x] / 255.0f};
    default:
      ADD_FAILURE() << "format " << image.format;
      return {};
  }
}

void ExpectPixel(const Image& image, size_t x, size_t y, const std::vector<float>& expected, float tolerance) {
  const std::vector<float> got = PixelFloats(image, x, y);
  ASSERT_EQ(got.size(), expected.size()) << x << "," << y;
  for (size_t k = 0; k < got.size(); ++k)
    EXPECT_NEAR(got[k], expected[k], tolerance) << "pixel " << x << "," << y << " component " << k;
}

size_t FindMarker(const Bytes& file, uint8_t marker) {
  for (size_t i = 2; i + 1 < file.size(); ++i) {
    if (file[i] == 0xFF && file[i + 1] == marker) return i;
  }
  return 0;
}

TEST(ValidFiles, JpegWithStrayBytesBetweenSegmentsOpensAsWithout) {
  TemporaryDirectory dir;
  ScratchImage source = MakeFloatImage();
  const auto clean = dir / "clean.jpg";
  ASSERT_EQ(SaveToWICFile(*source.GetImage(0, 0, 0), WIC_FLAGS_NONE, GetWICCodec(WIC_CODEC_JPEG), Wide(clean).c_str()),
            S_OK);
  const Bytes file = ReadBytes(clean);
  const size_t tables = FindMarker(file, 0xDB), frame = FindMarker(file, 0xC0);
  ASSERT_GT(tables, 0u);
  ASSERT_GT(frame, 0u);
  ScratchImage expected;
  ASSERT_EQ(Open(clean, expected).hr, S_OK);
  struct Case {
    const char* name;
    size_t at;
    Bytes stray;
  };
  // libjpeg skips anything but 0xFF before a marker, and stuffed zeros.
  const Case cases[] = {
      {"a zero before the quantisation tables", tables, {0x00}},
      {"three bytes before the frame header", frame, {0x12, 0x34, 0x56}},
      {"a stuffed zero and fill bytes", frame, {0x00, 0xFF, 0x00, 0xFF, 0xFF}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes patched = file;
    patched.insert(patched.begin() + static_cast<std::ptrdiff_t>(c.at), c.stray.begin(), c.stray.end());
    WriteFile(dir / "stray.jpg", patched);
    ScratchImage image;
    const Opened opened = Open(dir / "stray.jpg", image);
    ASSERT_EQ(opened.hr, S_OK) << opened.debug;
    ASSERT_EQ(image.GetPixelsSize(), expected.GetPixelsSize());
    EXPECT_EQ(std::memcmp(image.GetPixels(), expected.GetPixels(), expected.GetPixelsSize()), 0);

    // The data cut short still fails: only the skipped bytes are forgiven.
    const size_t scan = FindMarker(patched, 0xDA);
    ASSERT_GT(scan, 0u);
    patched.resize(scan + (patched.size() - scan) / 2);
    WriteFile(dir / "cut.jpg", patched);
    ScratchImage cut;
    EXPECT_TRUE(FAILED(Open(dir / "cut.jpg", cut).hr));
  }
}

// A little-endian TIFF: every entry's values are given as bytes, and those
// of more than 4 bytes follow the directory (or lie at `at`, when set).
struct Entry {
  uint16_t tag, type;
  uint32_t count;
  Bytes values;
  uint32_t at = 0;
};

Bytes Shorts(std::initializer_list<uint16_t> values) {
  Bytes b;
  for (uint16_t v : values) b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)});
  return b;
}

Bytes Long(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

template <class T>
Bytes Raw(std::initializer_list<T> values) {
  Bytes b(values.size() * sizeof(T));
  std::memcpy(b.data(), std::data(values), b.size());
  return b;
}

// Directories one after the other, each with its strip; entries 273 and 279
// (strip offset and bytes) are filled in.
Bytes Tiff(const std::vector<std::pair<std::vector<Entry>, Bytes>>& directories) {
  Bytes b = {'I', 'I', 42, 0, 8, 0, 0, 0};
  for (size_t d = 0; d < directories.size(); ++d) {
    std::vector<Entry> entries = directories[d].first;
    const Bytes& strip = directories[d].second;
    entries.push_back({273, 4, 1, {}});
    entries.push_back({279, 4, 1, Long(static_cast<uint32_t>(strip.size()))});
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& e) { return a.tag < e.tag; });
    const size_t start = b.size();
    const size_t extraAt = start + 2 + entries.size() * 12 + 4;
    size_t extraBytes = 0;
    for (const Entry& e : entries)
      if (e.values.size() > 4 && e.at == 0) extraBytes += e.values.size();
    const uint32_t stripAt = static_cast<uint32_t>(extraAt + extraBytes);
    Bytes extra;
    b.insert(b.end(), {uint8_t(entries.size()), 0});
    for (Entry& e : entries) {
      if (e.tag == 273) e.values = Long(stripAt);
      const Bytes head = Shorts({e.tag, e.type});
      b.insert(b.end(), head.begin(), head.end());
      const Bytes count = Long(e.count);
      b.insert(b.end(), count.begin(), count.end());
      Bytes value = e.values;
      if (e.values.size() > 4 || e.at != 0) {
        value = Long(e.at != 0 ? e.at : static_cast<uint32_t>(extraAt + extra.size()));
        if (e.at == 0) extra.insert(extra.end(), e.values.begin(), e.values.end());
      }
      value.resize(4, 0);
      b.insert(b.end(), value.begin(), value.end());
    }
    const uint32_t next = d + 1 < directories.size() ? static_cast<uint32_t>(stripAt + strip.size()) : 0;
    const Bytes link = Long(next);
    b.insert(b.end(), link.begin(), link.end());
    b.insert(b.end(), extra.begin(), extra.end());
    b.insert(b.end(), strip.begin(), strip.end());
  }
  return b;
}

// The fields of a `width` x `height` image of `samples` samples of `bits`
// (`format`: 1 unsigned, 3 float) and `photometric`.
std::vector<Entry> Fields(uint32_t width, uint32_t height, uint16_t samples, uint16_t bits, uint16_t format,
                          uint16_t photometric) {
  Bytes bitsPerSample, formats;
  for (uint16_t i = 0; i < samples; ++i) {
    const Bytes b = Shorts({bits}), f = Shorts({format});
    bitsPerSample.insert(bitsPerSample.end(), b.begin(), b.end());
    formats.insert(formats.end(), f.begin(), f.end());
  }
  return {{256, 4, 1, Long(width)},  {257, 4, 1, Long(height)},          {258, 3, samples, bitsPerSample},
          {259, 3, 1, Shorts({1})},  {262, 3, 1, Shorts({photometric})}, {277, 3, 1, Shorts({samples})},
          {278, 4, 1, Long(height)}, {339, 3, samples, formats}};
}

std::vector<Entry> With(std::vector<Entry> entries, std::initializer_list<Entry> more) {
  entries.insert(entries.end(), more.begin(), more.end());
  return entries;
}

const Bytes kGrey4x4 = {0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120, 130, 140, 150};

TEST(ValidFiles, TiffFieldsOutsideTheFileRefuseItOnlyWhenTheyConcernThePixels) {
  const std::vector<Entry> grey = Fields(4, 4, 1, 8, 1, 1);
  constexpr uint32_t kPastTheEnd = 1 << 20;
  struct Case {
    const char* name;
    std::vector<Entry> entries;
    bool opens;
  };
  const Case cases[] = {
      {"a private field past the end", With(grey, {{65000, 4, 16, Bytes(64), kPastTheEnd}}), true},
      {"XMP past the end", With(grey, {{700, 1, 5000, Bytes(8), kPastTheEnd}}), true},
      {"Photoshop's field counting more than the file holds", With(grey, {{34377, 1, 1u << 30, Bytes(8)}}), true},
      {"an ICC profile past the end", With(grey, {{34675, 7, 3000, Bytes(8), kPastTheEnd}}), true},
      {"a colour map past the end", With(grey, {{320, 3, 768, Bytes(8), kPastTheEnd}}), false},
      {"extra samples past the end", With(grey, {{338, 3, 4, Bytes(8), kPastTheEnd}}), false},
  };
  TemporaryDirectory dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(dir / "case.tif", Tiff({{c.entries, kGrey4x4}}));
    ScratchImage image;
    const Opened opened = Open(dir / "case.tif", image);
    if (!c.opens) {
      EXPECT_TRUE(FAILED(opened.hr));
      EXPECT_NE(opened.debug.find("bad header"), std::string::npos) << opened.debug;
      continue;
    }
    ASSERT_EQ(opened.hr, S_OK) << opened.debug;
    const DirectX::Image& read = *image.GetImage(0, 0, 0);
    ASSERT_EQ(read.format, DXGI_FORMAT_R8_UNORM);
    for (size_t i = 0; i < 16; ++i) ExpectPixel(read, i % 4, i / 4, {kGrey4x4[i] / 255.0f}, 0.0f);
  }
}

// TIFF files and the pixels they must open as (row by row), to within `tolerance`.
struct ImageCase {
  const char* name;
  Bytes file;
  uint32_t width, height;
  std::vector<std::vector<float>> pixels;
};

void ExpectImages(const std::vector<ImageCase>& cases, float tolerance) {
  TemporaryDirectory dir;
  for (const ImageCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchImage image;
    const DirectX::Image* read = OpenTiff(dir, c.file, image);
    if (!read) continue;
    ASSERT_EQ(read->width, c.width);
    ASSERT_EQ(read->height, c.height);
    for (size_t i = 0; i < c.pixels.size(); ++i) ExpectPixel(*read, i % c.width, i / c.width, c.pixels[i], tolerance);
  }
}

std::vector<std::vector<float>> Grey(const Bytes& levels) {
  std::vector<std::vector<float>> pixels;
  for (uint8_t level : levels) pixels.push_back({level / 255.0f});
  return pixels;
}

TEST(ValidFiles, TiffOpensItsFirstFullResolutionImage) {
  // A thumbnail (NewSubfileType bit 0) of 2 x 2, then the 4 x 4 image.
  const std::vector<Entry> thumbnail = With(Fields(2, 2, 1, 8, 1, 1), {{254, 4, 1, Long(1)}});
  const std::vector<Entry> full = With(Fields(4, 4, 1, 8, 1, 1), {{254, 4, 1, Long(0)}});
  const Bytes small = {200, 200, 200, 200};
  ExpectImages({{"thumbnail first", Tiff({{thumbnail, small}, {full, kGrey4x4}}), 4, 4, Grey(kGrey4x4)},
                {"two reduced images first", Tiff({{thumbnail, small}, {thumbnail, small}, {full, kGrey4x4}}), 4, 4,
                 Grey(kGrey4x4)},
                {"full image first", Tiff({{full, kGrey4x4}, {thumbnail, small}}), 4, 4, Grey(kGrey4x4)},
                {"only reduced images: the first", Tiff({{thumbnail, small}, {thumbnail, Bytes{1, 2, 3, 4}}}), 2, 2,
                 Grey(small)}},
               0.0f);
}

TEST(ValidFiles, TiffOf64BitFloatSamplesKeepsItsValues) {
  // ImageMagick reads these two-pixel rows as (0.5, 0.25, 1), (2, 3, 4) and
  // grey 0.5, 2; taller images too.
  ExpectImages({{"RGB, one row",
                 Tiff({{Fields(2, 1, 3, 64, 3, 2), Raw<double>({0.5, 0.25, 1, 2, 3, 4})}}),
                 2,
                 1,
                 {{0.5f, 0.25f, 1, 1}, {2, 3, 4, 1}}},
                {"grey, one row", Tiff({{Fields(2, 1, 1, 64, 3, 1), Raw<double>({0.5, 2})}}), 2, 1, {{0.5f}, {2}}},
                {"grey, two rows", Tiff({{Fields(1, 2, 1, 64, 3, 1), Raw<double>({0.5, 2})}}), 1, 2, {{0.5f}, {2}}}},
               0.0f);
}

TEST(ValidFiles, CieLabTiffComesOutInSrgbWithItsWhiteWhite) {
  // L* 100 is white; L* 50 grey is Y = (66 / 116)^3 = 0.1842, sRGB level
  // 118.9; the red ImageMagick writes as L*a*b* (53.24, 80.41, 67.46) it reads
  // back as (254, 0, 0). Two and a half levels of tolerance for the rounding
  // of 8-bit samples and ImageMagick's.
  const std::vector<Entry> lab8 = Fields(3, 1, 3, 8, 1, 8), lab16 = Fields(3, 1, 3, 16, 1, 8);
  const std::vector<Entry> lab8WhiteD50 =
      With(lab8, {{318, 5, 2, Raw<uint32_t>({3457, 10000, 3585, 10000})}});  // states its white: D50
  const Bytes lab8Pixels = {255, 0, 0, 128, 0, 0, 136, 80, 67};
  const std::vector<std::vector<float>> expected = {
      {1, 1, 1, 1}, {118.9f / 255, 118.9f / 255, 118.9f / 255, 1}, {254.0f / 255, 0, 0, 1}};
  ExpectImages(
      {{"8 bits", Tiff({{lab8, lab8Pixels}}), 3, 1, expected},
       {"8 bits, D50 white stated", Tiff({{lab8WhiteD50, lab8Pixels}}), 3, 1, expected},
       {"16 bits", Tiff({{lab16, Raw<uint16_t>({65535, 0, 0, 32768, 0, 0, 34891, 20585, 17270})}}), 3, 1, expected}},
      2.5f / 255);
}

TEST(ValidFiles, TiffWithPremultipliedAlphaOpensWithStraightColour) {
  // Colour 151 at alpha 225 (0.592 at 0.882) means 171 (0.671); transparent
  // pixels stay black; alpha the file says is straight stays as it is.
  const std::vector<Entry> rgba8 = Fields(2, 1, 4, 8, 1, 2), rgba16 = Fields(2, 1, 4, 16, 1, 2);
  ExpectImages(
      {{"8 bits, associated",
        Tiff({{With(rgba8, {{338, 3, 1, Shorts({1})}}), {151, 75, 0, 225, 0, 0, 0, 0}}}),
        2,
        1,
        {{171.0f / 255, 85.0f / 255, 0, 225.0f / 255}, {0, 0, 0, 0}}},
       {"16 bits, associated",
        Tiff({{With(rgba16, {{338, 3, 1, Shorts({1})}}), Raw<uint16_t>({16384, 32768, 0, 32768, 0, 0, 0, 0})}}),
        2,
        1,
        {{0.5f, 1, 0, 0.5f}, {0, 0, 0, 0}}},
       {"grey, associated",
        Tiff({{With(Fields(2, 1, 2, 8, 1, 1), {{338, 3, 1, Shorts({1})}}), {151, 225, 0, 0}}}),
        2,
        1,
        {{171.0f / 255, 171.0f / 255, 171.0f / 255, 225.0f / 255}, {0, 0, 0, 0}}},
       {"8 bits, unassociated",
        Tiff({{With(rgba8, {{338, 3, 1, Shorts({2})}}), {151, 75, 0, 225, 0, 0, 0, 0}}}),
        2,
        1,
        {{151.0f / 255, 75.0f / 255, 0, 225.0f / 255}, {0, 0, 0, 0}}}},
      0.5f / 255);
}

// JxrEncApp made the files from a 16 x 16 picture of colour
// (16 x + 8, 16 y + 8, 8 (x + y)) and alpha 255 - 15 y; JxrDecApp decodes
// them to those values, with 16-bit BGR keeping the top 5 or 6 bits.
TEST(ValidFiles, JpegXrOf16BitBgrAndOfInterleavedAlphaOpenRight) {
  const auto expand = [](int value, int bits) {
    const int field = value >> (8 - bits), max = (1 << bits) - 1;
    return float(field) / float(max);
  };
  struct Case {
    const char* file;
    int greenBits;  // 0: 8-bit colour and alpha
  };
  const Case cases[] = {
      {"bgr555-16x16.jxr", 5},
      {"bgr565-16x16.jxr", 6},
      {"rgba-interleaved-alpha-16x16.jxr", 0},
      {"rgba-planar-alpha-16x16.jxr", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ScratchImage image;
    const Opened opened = Open(kValid / c.file, image);
    ASSERT_EQ(opened.hr, S_OK) << opened.debug;
    const DirectX::Image& read = *image.GetImage(0, 0, 0);
    ASSERT_EQ(read.format, DXGI_FORMAT_R8G8B8A8_UNORM);
    ASSERT_EQ(read.width, 16u);
    ASSERT_EQ(read.height, 16u);
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 16; ++x) {
        const int r = 16 * x + 8, g = 16 * y + 8, b = 8 * (x + y);
        const std::vector<float> expected =
            c.greenBits ? std::vector<float>{expand(r, 5), expand(g, c.greenBits), expand(b, 5), 1}
                        : std::vector<float>{r / 255.0f, g / 255.0f, b / 255.0f, (255 - 15 * y) / 255.0f};
        ExpectPixel(read, x, y, expected, 0.5f / 255);
      }
    }
  }
}

}  // namespace
