// What the readers produce from files written by OpenImageIO directly, and
// that the caller's choice of reader, not the content, decides.
#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ImagingTestSupport.h"
#include "platform/storage/Win32Errors.h"

using namespace DirectX;
using namespace imaging_test;

namespace {

// Writes a 16 x 16 (or given size) file with `channels` channels of `type`,
// every component 0.5 (alpha 0.25 when there are 2 or 4 channels).
void WriteFixture(const std::filesystem::path& path, const char* plugin, int channels, OIIO::TypeDesc type,
                  int width = kSide, int height = kSide) {
  // Every component starts at 0.5; for 2 or 4 channels the loop starts at index channels - 1 and
  // steps by channels, so with 4 channels indices 3, 7, 11 and so on become the 0.25 alpha.
  std::vector<float> pixels(size_t(width) * height * channels, 0.5f);
  if (channels == 2 || channels == 4)
    for (size_t i = channels - 1; i < pixels.size(); i += channels) pixels[i] = 0.25f;
  auto out = OIIO::ImageOutput::create(plugin);
  ASSERT_TRUE(out);
  OIIO::ImageSpec spec(width, height, channels, type);
  // The data is marked as unassociated alpha, so the 0.5 colour is stored as given next to the
  // 0.25 alpha; the expected colour bytes of 128 beside alpha 64 depend on this.
  spec.attribute("oiio:UnassociatedAlpha", 1);
  ASSERT_TRUE(out->open(path.string(), spec)) << out->geterror();
  // The pixels are always handed over as float, and the library converts them to the spec's type;
  // 0.5 becomes 128 in 8 bits and 32768 in 16 bits.
  ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, pixels.data())) << out->geterror();
  ASSERT_TRUE(out->close());
}

HRESULT LoadWic(const std::filesystem::path& path, ScratchImage& image, TexMetadata* metadata = nullptr) {
  return LoadFromWICFile(Wide(path).c_str(), WIC_FLAGS_NONE, metadata, image);
}

TEST(ImageReaders, KeepThePrecisionAndMapChannelsToFormats) {
  struct Case {
    const char* file;
    const char* plugin;
    int channels;
    OIIO::TypeDesc type;
    DXGI_FORMAT format;
    std::vector<uint8_t> firstPixel;  // bytes of pixel (0, 0)
  };
  // A fold over the arguments appends each value's bytes in memory order, so
  // bytesOf(uint16_t(32768)) gives two bytes and bytesOf(0.5f, 0.5f, 0.5f, 1.0f) gives sixteen.
  auto bytesOf = [](auto... v) {
    std::vector<uint8_t> bytes;
    (
        [&] {
          uint8_t b[sizeof v];
          std::memcpy(b, &v, sizeof v);
          bytes.insert(bytes.end(), b, b + sizeof v);
        }(),
        ...);
    return bytes;
  };
  // Three-channel sources gain an opaque alpha (255 or 1.0), and grey with alpha widens to RGBA
  // with the grey repeated. In every case firstPixel holds exactly one pixel of the expected
  // format.
  const std::vector<Case> cases = {
      {"rgba8.png", "png", 4, OIIO::TypeDesc::UINT8, DXGI_FORMAT_R8G8B8A8_UNORM, {128, 128, 128, 64}},
      {"rgb8.png", "png", 3, OIIO::TypeDesc::UINT8, DXGI_FORMAT_R8G8B8A8_UNORM, {128, 128, 128, 255}},
      {"grey8.png", "png", 1, OIIO::TypeDesc::UINT8, DXGI_FORMAT_R8_UNORM, {128}},
      {"greyalpha8.png", "png", 2, OIIO::TypeDesc::UINT8, DXGI_FORMAT_R8G8B8A8_UNORM, {128, 128, 128, 64}},
      {"rgba16.png", "png", 4, OIIO::TypeDesc::UINT16, DXGI_FORMAT_R16G16B16A16_UNORM,
       bytesOf(uint16_t(32768), uint16_t(32768), uint16_t(32768), uint16_t(16384))},
      {"grey16.tif", "tiff", 1, OIIO::TypeDesc::UINT16, DXGI_FORMAT_R16_UNORM, bytesOf(uint16_t(32768))},
      {"rgbfloat.tif", "tiff", 3, OIIO::TypeDesc::FLOAT, DXGI_FORMAT_R32G32B32A32_FLOAT,
       bytesOf(0.5f, 0.5f, 0.5f, 1.0f)},
      {"greyfloat.tif", "tiff", 1, OIIO::TypeDesc::FLOAT, DXGI_FORMAT_R32_FLOAT, bytesOf(0.5f)},
      {"rgb8.bmp", "bmp", 3, OIIO::TypeDesc::UINT8, DXGI_FORMAT_R8G8B8A8_UNORM, {128, 128, 128, 255}},
  };
  TemporaryDirectory dir;
  for (const Case& c : cases) {
    WriteFixture(dir / c.file, c.plugin, c.channels, c.type);
    ScratchImage image;
    TexMetadata metadata;
    ASSERT_EQ(LoadWic(dir / c.file, image, &metadata), S_OK) << c.file;
    EXPECT_EQ(metadata.format, c.format) << c.file;
    EXPECT_EQ(metadata.width, kSide);
    const Image& first = *image.GetImage(0, 0, 0);
    // Rows must be packed with no padding: for R16_UNORM that is kSide * 16 / 8 = 2 * kSide bytes.
    EXPECT_EQ(first.rowPitch, kSide * BitsPerPixel(c.format) / 8) << c.file;
    EXPECT_EQ(std::vector<uint8_t>(first.pixels, first.pixels + c.firstPixel.size()), c.firstPixel) << c.file;
    // The last pixel matches the first: the whole image was converted.
    const uint8_t* last = first.pixels + first.slicePitch - c.firstPixel.size();
    EXPECT_EQ(std::vector<uint8_t>(last, last + c.firstPixel.size()), c.firstPixel) << c.file;
  }
}

// Each file has the wrong content for the reader named by its extension, and every loader must
// refuse it rather than look at the bytes and pick another decoder.
TEST(ImageReaders, TheCallersChoiceOfReaderDecides) {
  TemporaryDirectory dir;
  WriteFixture(dir / "picture.png", "png", 3, OIIO::TypeDesc::UINT8);
  WriteFixture(dir / "radiance.hdr", "hdr", 3, OIIO::TypeDesc::FLOAT);
  std::filesystem::copy_file(dir / "picture.png", dir / "disguised.hdr");
  std::filesystem::copy_file(dir / "radiance.hdr", dir / "disguised.png");
  // Radiance files under every type of the Radiance list, ".pic" included,
  // which the library itself takes for another format.
  for (const char* name : {"scene.rgbe", "scene.pic", "scene.xyze", "SCENE.HDR"})
    std::filesystem::copy_file(dir / "radiance.hdr", dir / name);

  ScratchImage image;
  // A failed Radiance read leaves the image empty, with zero images.
  EXPECT_TRUE(FAILED(LoadFromHDRFile(Wide(dir / "disguised.hdr").c_str(), nullptr, image)));
  EXPECT_EQ(image.GetImageCount(), 0u);
  EXPECT_TRUE(FAILED(LoadWic(dir / "disguised.png", image)));
  EXPECT_TRUE(FAILED(LoadFromTGAFile(Wide(dir / "picture.png").c_str(), nullptr, image)));
  EXPECT_TRUE(FAILED(LoadFromDDSFile(Wide(dir / "picture.png").c_str(), DDS_FLAGS_NONE, nullptr, image)));
  // The renamed copies all hold the same Radiance bytes; the Radiance loader accepts each of them
  // and gives float RGBA.
  for (const char* name : {"scene.rgbe", "scene.pic", "scene.xyze", "SCENE.HDR"}) {
    TexMetadata metadata;
    EXPECT_EQ(LoadFromHDRFile(Wide(dir / name).c_str(), &metadata, image), S_OK) << name;
    EXPECT_EQ(metadata.format, DXGI_FORMAT_R32G32B32A32_FLOAT) << name;
  }
}

// anim.gif holds PNG bytes yet is refused by its extension. noext is never written, and the
// extension error is still the one reported, not a missing-file error.
TEST(ImageReaders, WicReaderGoesByTypeIgnoringCase) {
  TemporaryDirectory dir;
  WriteFixture(dir / "IMG_0001.JPG", "jpeg", 3, OIIO::TypeDesc::UINT8);
  WriteFixture(dir / "photo.jpeg", "jpeg", 3, OIIO::TypeDesc::UINT8);
  WriteFixture(dir / "scan.TIFF", "tiff", 3, OIIO::TypeDesc::UINT8);
  WriteFixture(dir / "anim.gif", "png", 3, OIIO::TypeDesc::UINT8);
  ScratchImage image;
  EXPECT_EQ(LoadWic(dir / "IMG_0001.JPG", image), S_OK);
  EXPECT_EQ(LoadWic(dir / "photo.jpeg", image), S_OK);
  EXPECT_EQ(LoadWic(dir / "scan.TIFF", image), S_OK);
  EXPECT_EQ(LoadWic(dir / "anim.gif", image), WINCODEC_ERR_COMPONENTNOTFOUND);
  EXPECT_EQ(LoadWic(dir / "noext", image), WINCODEC_ERR_COMPONENTNOTFOUND);
}

// The TIFF has an 8 x 4 page filled with 10, then a 32 x 32 page filled with 200; the size, the
// image count and the first byte show that only the first page was read.
TEST(ImageReaders, OnlyTheFirstImageOfAFileIsRead) {
  TemporaryDirectory dir;
  const std::filesystem::path path = dir / "pages.tif";
  auto out = OIIO::ImageOutput::create("tiff");
  ASSERT_TRUE(out && out->supports("multiimage"));
  OIIO::ImageSpec specs[2] = {OIIO::ImageSpec(8, 4, 4, OIIO::TypeDesc::UINT8),
                              OIIO::ImageSpec(32, 32, 4, OIIO::TypeDesc::UINT8)};
  for (OIIO::ImageSpec& spec : specs) spec.attribute("oiio:UnassociatedAlpha", 1);  // colour as it is
  std::vector<uint8_t> first(8 * 4 * 4, 10), second(32 * 32 * 4, 200);
  // Opening with a count of 2 and both specs declares the two subimages before the first is
  // written.
  ASSERT_TRUE(out->open(path.string(), 2, specs));
  ASSERT_TRUE(out->write_image(OIIO::TypeDesc::UINT8, first.data()));
  // AppendSubimage moves the same writer on to the second page; it is a separate image in the same
  // file.
  ASSERT_TRUE(out->open(path.string(), specs[1], OIIO::ImageOutput::AppendSubimage));
  ASSERT_TRUE(out->write_image(OIIO::TypeDesc::UINT8, second.data()));
  ASSERT_TRUE(out->close());
  ScratchImage image;
  TexMetadata metadata;
  ASSERT_EQ(LoadWic(path, image, &metadata), S_OK);
  EXPECT_EQ(metadata.width, 8u);
  EXPECT_EQ(metadata.height, 4u);
  EXPECT_EQ(image.GetImageCount(), 1u);
  EXPECT_EQ(image.GetPixels()[0], 10);
}

TEST(ImageReaders, SamplePhotographReadsAsFloat) {
  ScratchImage image;
  TexMetadata metadata;
  const std::filesystem::path sample = std::filesystem::path(LUMIVEX_SAMPLES_DIR) / "studio.hdr";
  ASSERT_EQ(LoadFromHDRFile(Wide(sample).c_str(), &metadata, image), S_OK);
  EXPECT_EQ(metadata.width, 1024u);
  EXPECT_EQ(metadata.height, 512u);
  EXPECT_EQ(metadata.format, DXGI_FORMAT_R32G32B32A32_FLOAT);
  // Compared with the library's own statistics of the file: average and maximum of red.
  const Image& img = *image.GetImage(0, 0, 0);
  double sum = 0, maximum = 0;
  for (size_t y = 0; y < img.height; ++y)
    for (size_t x = 0; x < img.width; ++x) {
      // Only red (p[0]) is summed and compared, while alpha is required to be exactly 1 at every
      // pixel.
      const float* p = FloatPixel(img, x, y);
      sum += p[0];
      maximum = std::max<double>(maximum, p[0]);
      ASSERT_EQ(p[3], 1.0f);
    }
  // The mean is taken over all 1024 * 512 pixels, so one wrongly decoded region would shift it.
  EXPECT_NEAR(sum / (1024.0 * 512.0), 0.229016, 1e-5);
  EXPECT_DOUBLE_EQ(maximum, 111.0);
}

}  // namespace
