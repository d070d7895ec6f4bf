// Texel formats as Direct3D 11 defines them: the bytes of each texel, read by
// a shader channel by channel, missing colour channels read 0 and a missing
// alpha 1, A8 reads (0, 0, 0, a), and clears of normalized targets are clamped.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <vector>

#include "GpuTestSupport.h"

namespace {

using gputest::ComPtr;

// Not square, and not a multiple of the 16 x 16 group.
constexpr UINT kWidth = 5, kHeight = 3;

struct FormatCase {
  const char* name;
  DXGI_FORMAT format;
  UINT texelBytes;
  std::vector<uint8_t> texel;  // one texel, little-endian as D3D lays it out
  float expected[4];           // what a shader reads from it
  float tolerance;
  float zeroAlpha;  // alpha read from an all-zero texel: 1 where the format has no alpha
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

std::vector<uint8_t> Bytes32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
std::vector<uint8_t> Bytes16(std::initializer_list<uint16_t> values) {
  std::vector<uint8_t> b;
  for (uint16_t v : values) b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)});
  return b;
}

// Conversions to float may lose the last bits; a tenth of a 10-bit step still
// tells every code in the table apart.
constexpr float kNorm = 1e-4f;
// Half floats and the small packed floats below convert to single precision exactly.
constexpr float kExact = 0.0f;

const FormatCase kFormats[] = {
    {"Rgba8",
     DXGI_FORMAT_R8G8B8A8_UNORM,
     4,
     {25, 102, 179, 240},
     {25 / 255.f, 102 / 255.f, 179 / 255.f, 240 / 255.f},
     kNorm,
     0},
    {"Bgra8",
     DXGI_FORMAT_B8G8R8A8_UNORM,
     4,
     {179, 102, 25, 240},
     {25 / 255.f, 102 / 255.f, 179 / 255.f, 240 / 255.f},
     kNorm,
     0},
    // The X byte holds something that is not 255: it must not be read.
    {"Bgrx8", DXGI_FORMAT_B8G8R8X8_UNORM, 4, {179, 102, 25, 60}, {25 / 255.f, 102 / 255.f, 179 / 255.f, 1}, kNorm, 1},
    // -127 and -128 both read -1.
    {"Rgba8Snorm", DXGI_FORMAT_R8G8B8A8_SNORM, 4, {0x81, 64, 0xe0, 0x80}, {-1, 64 / 127.f, -32 / 127.f, -1}, kNorm, 0},
    // Red in the lowest ten bits, alpha in the top two.
    {"Rgb10A2",
     DXGI_FORMAT_R10G10B10A2_UNORM,
     4,
     Bytes32(100u | 500u << 10 | 900u << 20 | 2u << 30),
     {100 / 1023.f, 500 / 1023.f, 900 / 1023.f, 2 / 3.f},
     kNorm,
     0},
    // Red 1.0, green 0.5 (11-bit floats), blue 2.0 (10-bit), from the lowest bit up.
    {"Rg11B10Float",
     DXGI_FORMAT_R11G11B10_FLOAT,
     4,
     Bytes32(0x3c0u | 0x380u << 11 | 0x200u << 22),
     {1.0f, 0.5f, 2.0f, 1},
     kExact,
     1},
    {"Rgba16Float",
     DXGI_FORMAT_R16G16B16A16_FLOAT,
     8,
     Bytes16({0x3800, 0xbd00, 0x4200, 0x3000}),
     {0.5f, -1.25f, 3.0f, 0.125f},
     kExact,
     0},
    {"Rgba16",
     DXGI_FORMAT_R16G16B16A16_UNORM,
     8,
     Bytes16({1000, 20000, 40000, 65535}),
     {1000 / 65535.f, 20000 / 65535.f, 40000 / 65535.f, 1},
     kNorm,
     0},
    {"Rg16Float", DXGI_FORMAT_R16G16_FLOAT, 4, Bytes16({0x3e00, 0xc000}), {1.5f, -2.0f, 0, 1}, kExact, 1},
    {"Rg8", DXGI_FORMAT_R8G8_UNORM, 2, {51, 204}, {51 / 255.f, 204 / 255.f, 0, 1}, kNorm, 1},
    {"R8", DXGI_FORMAT_R8_UNORM, 1, {153}, {153 / 255.f, 0, 0, 1}, kNorm, 1},
    {"A8", DXGI_FORMAT_A8_UNORM, 1, {200}, {0, 0, 0, 200 / 255.f}, kNorm, 0},
    // Blue in the lowest five bits, red in the top five.
    {"B5G6R5",
     DXGI_FORMAT_B5G6R5_UNORM,
     2,
     Bytes16({5u | 40u << 5 | 20u << 11}),
     {20 / 31.f, 40 / 63.f, 5 / 31.f, 1},
     kNorm,
     1},
};

class FormatFixture : public gputest::GpuTest {
 protected:
  // Every texel holds the case's texel but the last of each row, which is all zero bytes.
  std::vector<uint8_t> Texels(const FormatCase& c) {
    std::vector<uint8_t> data(size_t(kWidth) * kHeight * c.texelBytes, 0);
    for (UINT y = 0; y < kHeight; ++y)
      for (UINT x = 0; x + 1 < kWidth; ++x)
        std::memcpy(&data[(y * kWidth + x) * c.texelBytes], c.texel.data(), c.texelBytes);
    return data;
  }
  // What the shader reads, through a copy into a float texture.
  std::vector<float> ShaderRead(ID3D11Texture2D* source) {
    auto target = gputest::UploadTexture(device(), kWidth, kHeight, DXGI_FORMAT_R32G32B32A32_FLOAT, {});
    auto copy = gputest::LoadComputeShader(device(), "PlatformTestCopyComputeShader.cso");
    gputest::DispatchOneGroup(device(), context(), copy.Get(), nullptr, target.Get(), source);
    return gputest::ReadTexture(device(), context(), target.Get());
  }
};

class FormatTest : public FormatFixture, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(FormatTest, TexelsKeepTheirBytesAndReadAsTheFormatDefines) {
  const FormatCase& c = GetParam();
  ASSERT_EQ(c.texel.size(), c.texelBytes);
  std::vector<uint8_t> data = Texels(c);
  D3D11_TEXTURE2D_DESC desc{kWidth, kHeight, 1, 1, c.format, {1, 0}, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE,
                            0,      0};
  D3D11_SUBRESOURCE_DATA init{data.data(), kWidth * c.texelBytes, 0};
  ComPtr<ID3D11Texture2D> texture;
  ASSERT_EQ(device()->CreateTexture2D(&desc, &init, &texture), S_OK);

  desc.Usage = D3D11_USAGE_STAGING;
  desc.BindFlags = 0;
  desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  ComPtr<ID3D11Texture2D> staging;
  ASSERT_EQ(device()->CreateTexture2D(&desc, nullptr, &staging), S_OK);
  context()->CopyResource(staging.Get(), texture.Get());
  D3D11_MAPPED_SUBRESOURCE mapped;
  ASSERT_EQ(context()->Map(staging.Get(), 0, D3D11_MAP_READ, 0, &mapped), S_OK);
  ASSERT_GE(mapped.RowPitch, kWidth * c.texelBytes);
  const auto* rows = static_cast<const uint8_t*>(mapped.pData);
  for (UINT y = 0; y < kHeight; ++y) {
    EXPECT_EQ(std::memcmp(rows + y * mapped.RowPitch, &data[y * kWidth * c.texelBytes], kWidth * c.texelBytes), 0)
        << "row " << y;
  }
  context()->Unmap(staging.Get(), 0);

  std::vector<float> read = ShaderRead(texture.Get());
  for (UINT y = 0; y < kHeight; ++y)
    for (UINT x = 0; x < kWidth; ++x) {
      bool zero = x + 1 == kWidth;
      for (int ch = 0; ch < 4; ++ch) {
        float want = zero ? (ch == 3 ? c.zeroAlpha : 0.0f) : c.expected[ch];
        ASSERT_NEAR(read[(y * kWidth + x) * 4 + ch], want, c.tolerance) << x << "," << y << " channel " << ch;
      }
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, FormatTest, ::testing::ValuesIn(kFormats),
                         [](const auto& info) { return std::string(info.param.name); });

struct ClearCase {
  const char* name;
  DXGI_FORMAT format;
  float expected[4];
  float tolerance;
};

// Cleared with {1.5, -0.25, 0.6, 2}: normalized formats clamp to their range first.
const ClearCase kClears[] = {
    // 0.6 is 153 / 255: exact in 8 bits, up to the float conversion.
    {"Rgba8", DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0, 0.6f, 1}, kNorm},
    {"Bgra8", DXGI_FORMAT_B8G8R8A8_UNORM, {1, 0, 0.6f, 1}, kNorm},
    // Sixteen bits store 0.6 to within half a step of 1 / 65535.
    {"Rgba16", DXGI_FORMAT_R16G16B16A16_UNORM, {1, 0, 0.6f, 1}, 1e-5f},
    // Eight snorm bits store -0.25 and 0.6 to within half a step of 1 / 127.
    {"Rgba8Snorm", DXGI_FORMAT_R8G8B8A8_SNORM, {1, -0.25f, 0.6f, 1}, 0.5f / 127},
    // Float targets keep the values as given; half floats hold these exactly but 0.6.
    {"Rgba16Float", DXGI_FORMAT_R16G16B16A16_FLOAT, {1.5f, -0.25f, 0.6f, 2}, 5e-4f},
    {"Rgba32Float", DXGI_FORMAT_R32G32B32A32_FLOAT, {1.5f, -0.25f, 0.6f, 2}, kExact},
};

using ClearFormatTest = FormatFixture;

TEST_F(ClearFormatTest, RenderTargetClearsAreClampedToTheFormatsRange) {
  const float color[4] = {1.5f, -0.25f, 0.6f, 2.0f};
  for (const ClearCase& c : kClears) {
    D3D11_TEXTURE2D_DESC desc{kWidth,
                              kHeight,
                              1,
                              1,
                              c.format,
                              {1, 0},
                              D3D11_USAGE_DEFAULT,
                              D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE,
                              0,
                              0};
    ComPtr<ID3D11Texture2D> texture;
    ASSERT_EQ(device()->CreateTexture2D(&desc, nullptr, &texture), S_OK) << c.name;
    context()->ClearRenderTargetView(gputest::MakeRtv(device(), texture.Get()).Get(), color);
    std::vector<float> read = ShaderRead(texture.Get());
    for (size_t i = 0; i < read.size(); ++i)
      ASSERT_NEAR(read[i], c.expected[i % 4], c.tolerance) << c.name << " texel " << i / 4 << " channel " << i % 4;
  }
}

}  // namespace
