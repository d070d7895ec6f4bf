// Radiance files of every scan order read as the picture they describe.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>

#include "ImagingTestSupport.h"
#include "platform/imaging/DecoderProcess.h"
#include "platform/imaging/InProcessReading.h"

using namespace DirectX;
using namespace DirectX::detail;
using namespace imaging_test;

namespace {

constexpr int kWidth = 3, kHeight = 2;

// The picture: red grows to the right, green downwards.
void PictureAt(int x, int y, float rgb[3]) {
  rgb[0] = float(x + 1);
  rgb[1] = float(y + 1);
  rgb[2] = 0.5f;
}

void PutRgbe(std::string& out, const float rgb[3]) {
  const float top = std::max({rgb[0], rgb[1], rgb[2]});
  int exponent;
  const float scale = std::frexp(top, &exponent) * 256.0f / top;
  for (int k = 0; k < 3; ++k) out.push_back(static_cast<char>(static_cast<uint8_t>(rgb[k] * scale)));
  out.push_back(static_cast<char>(exponent + 128));
}

// A file whose resolution line is `order` ("-Y 2 +X 3" and the seven others):
// the first axis runs slowest, a sign says which end it starts from.
std::string RadianceFile(const std::string& order) {
  std::string out = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n" + order + "\n";
  const bool rowsFirst = order[1] == 'Y';
  const bool ySign = order[order.find('Y') - 1] == '-';
  const bool xSign = order[order.find('X') - 1] == '+';
  const int outer = rowsFirst ? kHeight : kWidth, inner = rowsFirst ? kWidth : kHeight;
  for (int i = 0; i < outer; ++i) {
    for (int j = 0; j < inner; ++j) {
      const int along = rowsFirst ? (ySign ? i : kHeight - 1 - i) : (xSign ? i : kWidth - 1 - i);
      const int across = rowsFirst ? (xSign ? j : kWidth - 1 - j) : (ySign ? j : kHeight - 1 - j);
      const int x = rowsFirst ? across : along, y = rowsFirst ? along : across;
      float rgb[3];
      PictureAt(x, y, rgb);
      PutRgbe(out, rgb);
    }
  }
  return out;
}

TEST(RadianceOrientation, EveryScanOrderGivesTheSamePicture) {
  const char* orders[] = {"-Y 2 +X 3", "-Y 2 -X 3", "+Y 2 +X 3", "+Y 2 -X 3",
                          "+X 3 -Y 2", "+X 3 +Y 2", "-X 3 -Y 2", "-X 3 +Y 2"};
  TemporaryDirectory dir;
  int index = 0;
  for (const char* order : orders) {
    SCOPED_TRACE(order);
    const auto path = dir / ("order" + std::to_string(index++) + ".hdr");
    const std::string bytes = RadianceFile(order);
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ScratchImage image;
    const HRESULT hr = ReadFromHeap(ReaderKind::Hdr, path, image);
    ASSERT_EQ(hr, S_OK);
    const Image& img = *image.GetImage(0, 0, 0);
    ASSERT_EQ(img.width, size_t(kWidth));
    ASSERT_EQ(img.height, size_t(kHeight));
    // The size checked before a decode is the header's answer: the picture's too.
    TexMetadata header{};
    ASSERT_EQ(ReadHeaderInDecoderProcess("hdr", path, header), S_OK);
    EXPECT_EQ(header.width, size_t(kWidth));
    EXPECT_EQ(header.height, size_t(kHeight));
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        float expected[3];
        PictureAt(x, y, expected);
        const float* p = FloatPixel(img, x, y);
        // RGBE keeps 8 bits of mantissa for the largest channel.
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(p[k], expected[k], 0.02f * expected[k]) << x << "," << y;
      }
    }
  }
}

}  // namespace
