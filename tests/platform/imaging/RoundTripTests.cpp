// Writing a generated image with each writer and reading it back.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "ImagingTestSupport.h"
#include "platform/storage/Win32Errors.h"

using namespace DirectX;
using namespace imaging_test;

namespace {

// The codec enum is turned into the WIC container identifier before the file is saved.
HRESULT SaveWic(const Image& image, WICCodecs codec, const std::wstring& path) {
  return SaveToWICFile(image, WIC_FLAGS_NONE, GetWICCodec(codec), path.c_str());
}

TEST(ImageRoundTrip, RadianceKeepsFloatWithinRgbePrecision) {
  TemporaryDirectory dir;
  ScratchImage source = MakeFloatImage(150.0f);
  const std::wstring path = Wide(dir / "bright.hdr");
  ASSERT_EQ(SaveToHDRFile(*source.GetImage(0, 0, 0), path.c_str()), S_OK);
  ScratchImage read;
  TexMetadata metadata;
  ASSERT_EQ(LoadFromHDRFile(path.c_str(), &metadata, read), S_OK);
  EXPECT_EQ(metadata.format, DXGI_FORMAT_R32G32B32A32_FLOAT);
  EXPECT_EQ(metadata.width, kSide);
  EXPECT_EQ(metadata.height, kSide);
  const Image& in = *source.GetImage(0, 0, 0);
  const Image& out = *read.GetImage(0, 0, 0);
  for (size_t y = 0; y < kSide; ++y) {
    for (size_t x = 0; x < kSide; ++x) {
      const float* a = FloatPixel(in, x, y);
      const float* b = FloatPixel(out, x, y);
      // RGBE shares one exponent: each channel is exact to 1/128 of the largest.
      const float largest = std::max({a[0], a[1], a[2]});
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(b[c], a[c], largest / 128.0f + 1e-6f) << x << "," << y;
      // Radiance stores no alpha, so every pixel read back has alpha 1.
      EXPECT_EQ(b[3], 1.0f);
    }
  }
}

// One 8-bit container, with its save and load functions and the error bounds in 8-bit levels that
// its pixels must meet.
struct EightBitCase {
  const char* name;
  const char* file;
  std::function<HRESULT(const Image&, const std::wstring&)> save;
  std::function<HRESULT(const std::wstring&, ScratchImage&)> load;
  // When false, the container drops alpha and the read alpha must be 255 whatever the source held.
  bool keepsAlpha;
  double worstLevels;  // lossless containers: 1 (rounding); JPEG: more, but still close on average
  // Upper bound for the mean absolute error over every colour channel of every pixel.
  double meanLevels;
};

// Makes gtest print a failing parameter as its short name, not as the raw bytes of the struct.
void PrintTo(const EightBitCase& c, std::ostream* os) { *os << c.name; }

class EightBitContainers : public testing::TestWithParam<EightBitCase> {};

// Float pixels arrive sRGB-encoded, not linear: the save path's gamma table relies on it.
TEST_P(EightBitContainers, FloatIsWrittenThroughTheSrgbCurve) {
  const EightBitCase& c = GetParam();
  TemporaryDirectory dir;
  ScratchImage source = MakeFloatImage();
  const std::wstring path = Wide(dir / c.file);
  ASSERT_EQ(c.save(*source.GetImage(0, 0, 0), path), S_OK);
  ScratchImage read;
  ASSERT_EQ(c.load(path, read), S_OK);
  ASSERT_EQ(read.GetMetadata().format, DXGI_FORMAT_R8G8B8A8_UNORM);
  ASSERT_EQ(read.GetMetadata().width, kSide);
  ASSERT_EQ(read.GetMetadata().height, kSide);
  const Image& in = *source.GetImage(0, 0, 0);
  const Image& out = *read.GetImage(0, 0, 0);
  double worst = 0, sum = 0;
  for (size_t y = 0; y < kSide; ++y) {
    for (size_t x = 0; x < kSide; ++x) {
      const float* a = FloatPixel(in, x, y);
      const uint8_t* b = BytePixel(out, x, y);
      for (int ch = 0; ch < 3; ++ch) {
        // The error is measured in 8-bit levels against the level the support helper gives for the
        // source float.
        const double error = std::abs(b[ch] - SrgbLevel(a[ch]));
        worst = std::max(worst, error);
        sum += error;
      }
      const double alpha = c.keepsAlpha ? a[3] * 255.0 : 255.0;
      EXPECT_NEAR(b[3], alpha, 1.0) << x << "," << y;
    }
  }
  EXPECT_LE(worst, c.worstLevels);
  // The divisor counts each RGB channel of every pixel: 3 * kSide * kSide samples.
  EXPECT_LE(sum / (3 * kSide * kSide), c.meanLevels);
}

// Overload taking an already wide path; it asks for no metadata.
HRESULT LoadWic(const std::wstring& path, ScratchImage& image) {
  return LoadFromWICFile(path.c_str(), WIC_FLAGS_NONE, nullptr, image);
}

// The lambda names each instance after its case, for example Writers/EightBitContainers/jpeg. Only
// JPEG is lossy, so it alone gets bounds of 40 worst and 6 mean levels, while BMP and JPEG are the
// two that drop alpha.
INSTANTIATE_TEST_SUITE_P(
    Writers, EightBitContainers,
    testing::Values(EightBitCase{"png", "a.png", [](auto& i, auto& p) { return SaveWic(i, WIC_CODEC_PNG, p); }, LoadWic,
                                 true, 1, 1},
                    EightBitCase{"bmp", "a.bmp", [](auto& i, auto& p) { return SaveWic(i, WIC_CODEC_BMP, p); }, LoadWic,
                                 false, 1, 1},
                    EightBitCase{"tiff", "a.tif", [](auto& i, auto& p) { return SaveWic(i, WIC_CODEC_TIFF, p); },
                                 LoadWic, true, 1, 1},
                    EightBitCase{"jpeg", "a.jpg", [](auto& i, auto& p) { return SaveWic(i, WIC_CODEC_JPEG, p); },
                                 LoadWic, false, 40, 6},
                    EightBitCase{"jpegxr", "a.jxr", [](auto& i, auto& p) { return SaveWic(i, WIC_CODEC_WMP, p); },
                                 LoadWic, true, 1, 1},
                    EightBitCase{"tga", "a.tga", [](auto& i, auto& p) { return SaveToTGAFile(i, p.c_str()); },
                                 [](auto& p, auto& img) { return LoadFromTGAFile(p.c_str(), nullptr, img); }, true, 1,
                                 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ImageRoundTrip, UnormPixelsAreWrittenUnchanged) {
  TemporaryDirectory dir;
  ScratchImage source;
  ASSERT_EQ(source.Initialize2D(DXGI_FORMAT_R8G8B8A8_UNORM, kSide, kSide, 1, 1), S_OK);
  // The bytes wrap modulo 256: byte 37 is 259 & 255 = 3. PNG must then give back the same bytes.
  for (size_t i = 0; i < source.GetPixelsSize(); ++i) source.GetPixels()[i] = static_cast<uint8_t>(i * 7);
  const std::wstring path = Wide(dir / "bytes.png");
  ASSERT_EQ(SaveWic(*source.GetImage(0, 0, 0), WIC_CODEC_PNG, path), S_OK);
  ScratchImage read;
  ASSERT_EQ(LoadWic(path, read), S_OK);
  ASSERT_EQ(read.GetPixelsSize(), source.GetPixelsSize());
  EXPECT_EQ(std::memcmp(read.GetPixels(), source.GetPixels(), source.GetPixelsSize()), 0);
}

// The same path, texture.dds, is overwritten for each format, so a file left over from one format
// cannot make a later one pass.
TEST(ImageRoundTrip, DdsKeepsThePixelFormat) {
  TemporaryDirectory dir;
  for (DXGI_FORMAT format : {DXGI_FORMAT_R8G8B8A8_UNORM, DXGI_FORMAT_B8G8R8A8_UNORM, DXGI_FORMAT_R8_UNORM,
                             DXGI_FORMAT_R16G16B16A16_FLOAT, DXGI_FORMAT_R32G32B32A32_FLOAT, DXGI_FORMAT_R32_FLOAT}) {
    ScratchImage source;
    ASSERT_EQ(source.Initialize2D(format, kSide, kSide, 1, 1), S_OK);
    // The float formats get arbitrary bit patterns, which can include NaNs, so they are compared
    // with memcmp, byte by byte, and not as values.
    for (size_t i = 0; i < source.GetPixelsSize(); ++i) source.GetPixels()[i] = static_cast<uint8_t>(i * 13 + 1);
    const std::wstring path = Wide(dir / "texture.dds");
    TexMetadata metadata = source.GetMetadata();
    ASSERT_EQ(SaveToDDSFile(source.GetImage(0, 0, 0), 1, metadata, DDS_FLAGS_NONE, path.c_str()), S_OK);
    ScratchImage read;
    // The metadata saved from is reused here as the output of the read; the format check that
    // follows reads what the file gave.
    ASSERT_EQ(LoadFromDDSFile(path.c_str(), DDS_FLAGS_NONE, &metadata, read), S_OK) << format;
    EXPECT_EQ(metadata.format, format);
    ASSERT_EQ(read.GetPixelsSize(), source.GetPixelsSize());
    EXPECT_EQ(std::memcmp(read.GetPixels(), source.GetPixels(), source.GetPixelsSize()), 0) << format;
  }
}

// A DDS file with a DX10 header, two array items and a full mip chain, every
// byte of level (item, mip) set to 16 x item + mip.
std::vector<uint8_t> DdsWithMipChain(uint32_t side, uint32_t items, uint32_t& mips) {
  std::vector<uint8_t> bytes;
  auto put = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(uint8_t(v >> (8 * i)));
  };
  mips = 0;
  // Halving until zero counts the levels: side 8 gives 8, 4, 2 and 1, so 4 mips.
  for (uint32_t s = side; s >= 1; s /= 2) ++mips;
  put(0x20534444);
  put(124);
  put(0x2100F);  // caps, size, pitch, pixel format, mip count
  put(side);
  put(side);
  put(side * 4);
  put(0);
  put(mips);
  for (int i = 0; i < 11; ++i) put(0);
  put(32);
  put(0x4);  // four-character code
  put(0x30315844);
  for (int i = 0; i < 5; ++i) put(0);
  put(0x401008);  // complex, mip map, texture
  for (int i = 0; i < 4; ++i) put(0);
  put(DXGI_FORMAT_R8G8B8A8_UNORM);
  put(3);
  put(0);
  put(items);
  put(0);
  // The data is ordered item by item, with each item's levels from largest to smallest. Item 1 at
  // mip 2 is 2 x 2 x 4 = 16 bytes of value 18.
  for (uint32_t item = 0; item < items; ++item)
    for (uint32_t mip = 0, s = side; mip < mips; ++mip, s /= 2)
      bytes.insert(bytes.end(), s * s * 4, uint8_t(16 * item + mip));
  return bytes;
}

// Of both items and all four levels, only item 0's 8 x 8 top level may come back. Its bytes are 16
// * 0 + 0 = 0, so any byte that is not zero means another level or item was read.
TEST(ImageRoundTrip, DdsWithMipsAndArrayItemsGivesItsTopLevelOnly) {
  TemporaryDirectory dir;
  uint32_t mips = 0;
  const std::vector<uint8_t> bytes = DdsWithMipChain(8, 2, mips);
  ASSERT_EQ(mips, 4u);
  std::ofstream(dir / "chain.dds", std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  ScratchImage read;
  TexMetadata metadata;
  ASSERT_EQ(LoadFromDDSFile(Wide(dir / "chain.dds").c_str(), DDS_FLAGS_NONE, &metadata, read), S_OK);
  EXPECT_EQ(metadata.width, 8u);
  EXPECT_EQ(metadata.height, 8u);
  EXPECT_EQ(metadata.mipLevels, 1u);
  EXPECT_EQ(metadata.arraySize, 1u);
  EXPECT_EQ(metadata.format, DXGI_FORMAT_R8G8B8A8_UNORM);
  ASSERT_EQ(read.GetPixelsSize(), 8u * 8u * 4u);
  EXPECT_EQ(std::vector<uint8_t>(read.GetPixels(), read.GetPixels() + read.GetPixelsSize()),
            std::vector<uint8_t>(8 * 8 * 4, 0));
}

TEST(ImageWriters, RefuseWhatTheyCannotWrite) {
  TemporaryDirectory dir;
  ScratchImage source = MakeFloatImage();
  const Image& image = *source.GetImage(0, 0, 0);
  std::filesystem::create_directory(dir / "folder.png");
  // The FIFO must be created for the test to go on; its 0600 mode makes it readable and writable
  // by the owner only.
  ASSERT_EQ(mkfifo((dir / "pipe.hdr").c_str(), 0600), 0);
  // Neither a folder nor a FIFO is written into, and the FIFO does not block.
  EXPECT_TRUE(FAILED(SaveWic(image, WIC_CODEC_PNG, Wide(dir / "folder.png"))));
  EXPECT_TRUE(FAILED(SaveToHDRFile(image, Wide(dir / "pipe.hdr").c_str())));
  EXPECT_EQ(SaveWic(image, WIC_CODEC_GIF, Wide(dir / "a.gif")), E_NOT_SUPPORTED);
  // A codec value outside the enum yields no container identifier, and the save is refused as an
  // invalid argument.
  EXPECT_EQ(SaveToWICFile(image, WIC_FLAGS_NONE, GetWICCodec(WICCodecs(99)), Wide(dir / "a.x").c_str()), E_INVALIDARG);
  Image bad = image;
  // The format is changed on a copy; the pixel buffer stays the float image's buffer, and the save
  // must reject the compressed format.
  bad.format = DXGI_FORMAT_BC1_UNORM;
  EXPECT_EQ(SaveWic(bad, WIC_CODEC_PNG, Wide(dir / "bc1.png")), E_NOT_SUPPORTED);
  EXPECT_EQ(SaveToHDRFile(image, nullptr), E_INVALIDARG);
  // Refusing the BC1 image creates no file, not even an empty one.
  EXPECT_FALSE(std::filesystem::exists(dir / "bc1.png"));
}

}  // namespace
