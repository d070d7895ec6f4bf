// Drawing a texture through the quad pipeline: orientation, gamma, scalar
// sources, the glare lens and the pipeline left clean.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "tests/gpu/TextureOperationsFixture.h"

namespace Lumivex::testing {
namespace {

// A gradient that differs along both axes and per channel: red grows to the
// right, green downwards.
Image Gradient(uint32_t width, uint32_t height, uint32_t channels) {
  // Each value sits at its texel centre, (x + 0.5) / width, so width 16 gives 0.03125 at x = 0 and
  // 0.96875 at x = 15; a one-channel image gets only this red ramp.
  Image image = MakeImage(width, height, channels);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      image.At(x, y, 0) = (x + 0.5f) / width;
      if (channels == 4) {
        image.At(x, y, 1) = (y + 0.5f) / height;
        image.At(x, y, 2) = 0.25f;
        image.At(x, y, 3) = 1.0f;
      }
    }
  }
  return image;
}

// Unorm conversion rounds to nearest; the sampler's filtering at texel
// centres may add one step.
constexpr int kByteTolerance = 1;

// The expectation is clamped to [0, 1] before scaling, so 1.2 expects 255 and -0.3 expects 0; with
// the extra half step the window is 1.5 bytes, e.g. 0.5 scales to 127.5 and accepts 126 to 129.
void ExpectByte(uint8_t actual, double expected, const char* what, uint32_t x, uint32_t y) {
  const double scaled = std::clamp(expected, 0.0, 1.0) * 255.0;
  EXPECT_NEAR(actual, scaled, kByteTolerance + 0.5) << what << " at " << x << ", " << y;
}

// Each of the 16 words of both matrices must match exactly; the view carries -0.5 in words 3 and 7
// and 1 in word 11, and the projection has 2 on the first two diagonal words and -1 in word 11.
TEST(ViewProjectionBlock, StoresTheTransposedMatrices) {
  const ViewProjectionBlock block = MakeViewProjectionBlock();
  const std::array<float, 16> view = {1, 0, 0, -0.5f, 0, 1, 0, -0.5f, 0, 0, 1, 1, 0, 0, 0, 1};
  const std::array<float, 16> projection = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1, -1, 0, 0, 0, 1};
  for (int i = 0; i < 16; ++i) {
    EXPECT_FLOAT_EQ(block.view[i], view[i]) << "view word " << i;
    EXPECT_FLOAT_EQ(block.projection[i], projection[i]) << "projection word " << i;
  }
}

TEST(IsScalarFormat, OneChannelFormatsOnly) {
  // The formats are given as raw numbers cast to DXGI_FORMAT, and every one of them must count as
  // scalar.
  for (int format : {39, 41, 42, 54, 56, 57, 58, 59, 60, 61, 62, 63, 64}) {
    EXPECT_TRUE(IsScalarFormat(static_cast<DXGI_FORMAT>(format))) << format;
  }
  // One-channel integer and typeless formats count as not scalar here, along with multi-channel
  // formats and DXGI_FORMAT_UNKNOWN.
  for (DXGI_FORMAT format : {DXGI_FORMAT_R32_SINT, DXGI_FORMAT_R16_TYPELESS, DXGI_FORMAT_R32G32B32A32_FLOAT,
                             DXGI_FORMAT_R8G8B8A8_UNORM, DXGI_FORMAT_B8G8R8A8_UNORM, DXGI_FORMAT_UNKNOWN}) {
    EXPECT_FALSE(IsScalarFormat(format)) << format;
  }
}

class DrawingTest : public TextureOperationsTest {
 protected:
  // EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions returning void;
  // a failed Create is recorded and the test carries on.
  RenderTexture Bgra(uint32_t width, uint32_t height) {
    RenderTexture target;
    EXPECT_EQ(target.Create(device.Get(), width, height, DXGI_FORMAT_B8G8R8A8_UNORM), S_OK);
    return target;
  }
  // The bytes come back row by row, four per texel for a BGRA target, which is why callers index
  // them as (y * width + x) * 4.
  std::vector<uint8_t> Bytes(const RenderTexture& texture) {
    return gputest::ReadTextureBytes(device.Get(), context.Get(), texture.GetTexture());
  }
};

// With source and target both 16 x 8, target texel (x, y) should show source texel (x, y), so any
// flip or half-texel shift changes the red or green ramp at the edges.
TEST_F(DrawingTest, PlainDrawLandsUprightTexelForTexel) {
  const Image gradient = Gradient(16, 8, 4);
  const RenderTexture source = Upload(gradient);
  RenderTexture target = Bgra(16, 8);
  ASSERT_EQ(operations.DrawTexture(context.Get(), target, source), S_OK);
  const std::vector<uint8_t> bytes = Bytes(target);
  for (uint32_t y = 0; y < 8; ++y) {
    for (uint32_t x = 0; x < 16; ++x) {
      // The target is B8G8R8A8, so byte 2 holds red, byte 1 green and byte 0 blue.
      const uint8_t* bgra = &bytes[(y * 16 + x) * 4];
      ExpectByte(bgra[2], gradient.At(x, y, 0), "red", x, y);
      ExpectByte(bgra[1], gradient.At(x, y, 1), "green", x, y);
      ExpectByte(bgra[0], gradient.At(x, y, 2), "blue", x, y);
      ExpectByte(bgra[3], 1.0, "alpha", x, y);
    }
  }
  // Float targets keep full precision: texel (i, j) shows source texel (i, j).
  RenderTexture floatTarget = Blank(16, 8);
  ASSERT_EQ(operations.DrawTexture(context.Get(), floatTarget, source), S_OK);
  const Image result = Download(floatTarget);
  // A tolerance of 1e-5 per value catches a one-texel shift, since neighbouring red values differ
  // by 1/16.
  for (size_t i = 0; i < result.values.size(); ++i) ASSERT_NEAR(result.values[i], gradient.values[i], 1e-5) << i;
}

// The depth buffer is cleared to 1.0 before the draw, so the quad at depth 0
// passes the default depth test (less) and shows, again on a second draw.
TEST_F(DrawingTest, TargetWithDepthBufferIsClearedForEveryDraw) {
  const Image gradient = Gradient(16, 8, 4);
  const RenderTexture source = Upload(gradient);
  RenderTexture target;
  // The second format gives the target a D24_UNORM_S8_UINT depth-stencil buffer alongside its
  // float colour texture.
  ASSERT_EQ(target.Create(device.Get(), 16, 8, DXGI_FORMAT_R32G32B32A32_FLOAT, DXGI_FORMAT_D24_UNORM_S8_UINT), S_OK);
  for (int draw = 0; draw < 2; ++draw) {
    ASSERT_EQ(operations.DrawTexture(context.Get(), target, source), S_OK);
    // The result is read back after each of the two draws, because one draw alone cannot show
    // whether the depth buffer is cleared again before the second.
    const Image result = Download(target);
    for (size_t i = 0; i < result.values.size(); ++i) {
      ASSERT_NEAR(result.values[i], gradient.values[i], 1e-5) << "draw " << draw << ", value " << i;
    }
  }
}

TEST_F(DrawingTest, GammaCorrectionAppliesExponentThenGain) {
  // Blue runs from below zero to above it: a negative value has no real
  // power, and the target must show it black, not as its magnitude.
  Image gradient = Gradient(16, 8, 4);
  for (uint32_t y = 0; y < 8; ++y) {
    // Blue runs from -0.46875 at x = 0 to 0.46875 at x = 15, so the left eight columns are
    // negative.
    for (uint32_t x = 0; x < 16; ++x) gradient.At(x, y, 2) = (x + 0.5f) / 16 - 0.5f;
  }
  const RenderTexture source = Upload(gradient);
  RenderTexture target = Bgra(16, 8);
  const struct {
    float gamma;
    bool invert;
    float gain;
  } cases[] = {{2.2f, true, 1.0f}, {2.0f, false, 0.5f}};
  for (const auto& c : cases) {
    // The same target is reused across both cases; each draw must overwrite everything the
    // previous one left.
    ASSERT_EQ(operations.DrawGammaCorrected(context.Get(), target, source, c.gamma, c.invert, c.gain), S_OK);
    const std::vector<uint8_t> bytes = Bytes(target);
    // For the first case, red at x = 0 is 0.03125^(1/2.2) ≈ 0.207, expecting about byte 53; for
    // the second, red at x = 15 is 0.5 * 0.96875^2 ≈ 0.469, expecting about byte 120.
    const double exponent = c.invert ? 1.0 / c.gamma : c.gamma;
    for (uint32_t y = 0; y < 8; ++y) {
      for (uint32_t x = 0; x < 16; ++x) {
        const uint8_t* bgra = &bytes[(y * 16 + x) * 4];
        ExpectByte(bgra[2], c.gain * std::pow(gradient.At(x, y, 0), exponent), "red", x, y);
        ExpectByte(bgra[1], c.gain * std::pow(gradient.At(x, y, 1), exponent), "green", x, y);
        const float blue = gradient.At(x, y, 2);
        ExpectByte(bgra[0], blue < 0 ? 0.0 : c.gain * std::pow(blue, exponent), "blue", x, y);
        ExpectByte(bgra[3], 1.0, "alpha", x, y);
      }
    }
  }
}

TEST_F(DrawingTest, ScalarSourcesDrawAsGrey) {
  // One channel only, so the uploaded source carries just the red ramp.
  const Image field = Gradient(16, 8, 1);
  const RenderTexture source = Upload(field);
  RenderTexture target = Bgra(16, 8);
  ASSERT_EQ(operations.DrawTexture(context.Get(), target, source), S_OK);
  std::vector<uint8_t> bytes = Bytes(target);
  for (uint32_t y = 0; y < 8; ++y) {
    for (uint32_t x = 0; x < 16; ++x) {
      // Bytes 0, 1 and 2 of every texel must all equal the single value, so the scalar is spread
      // to every colour channel, with alpha 1.
      for (int k = 0; k < 3; ++k) ExpectByte(bytes[(y * 16 + x) * 4 + k], field.At(x, y, 0), "grey", x, y);
      ExpectByte(bytes[(y * 16 + x) * 4 + 3], 1.0, "alpha", x, y);
    }
  }
  // With gamma 2, no inversion and gain 2, the expectation is 2 * v^2: at x = 0 it is about 0.002,
  // nearly black, and at x = 15 it is about 1.88, which ExpectByte clamps to 255.
  ASSERT_EQ(operations.DrawGammaCorrected(context.Get(), target, source, 2.0f, false, 2.0f), S_OK);
  bytes = Bytes(target);
  for (uint32_t y = 0; y < 8; ++y) {
    for (uint32_t x = 0; x < 16; ++x) {
      const double expected = 2.0 * std::pow(field.At(x, y, 0), 2.0);
      for (int k = 0; k < 3; ++k) ExpectByte(bytes[(y * 16 + x) * 4 + k], expected, "grey", x, y);
    }
  }
}

TEST_F(DrawingTest, SmallerSourceIsStretchedOverTheTarget) {
  Image colours = MakeImage(2, 2, 4, 1.0f);
  const float values[4] = {0.0f, 1.0f, 0.25f, 0.75f};  // red of the four texels, rows from the top
  // Only the red word of each texel, index i * 4, is overwritten; the texels run row by row, so
  // texels 2 and 3 form the bottom row.
  for (int i = 0; i < 4; ++i) colours.values[i * 4] = values[i];
  const RenderTexture source = Upload(colours);
  RenderTexture target = Blank(8, 8);
  // The 2 x 2 source is stretched over 8 x 8, so each source texel covers a 4 x 4 block of the
  // target.
  ASSERT_EQ(operations.DrawTexture(context.Get(), target, source), S_OK);
  const Image result = Download(target);
  // Corner texels of the target sit near the corner texels of the source.
  EXPECT_NEAR(result.At(0, 0, 0), 0.0f, 0.2f);
  EXPECT_NEAR(result.At(7, 0, 0), 1.0f, 0.2f);
  EXPECT_NEAR(result.At(0, 7, 0), 0.25f, 0.2f);
  EXPECT_NEAR(result.At(7, 7, 0), 0.75f, 0.2f);
}

TEST_F(DrawingTest, GlareLensShowsTheFirstSourceInsideTheCircle) {
  // The two sources are uniform, 1.0 and 0.25, so any sampling gives an exact value and the check
  // below can use float equality.
  const RenderTexture lens = Upload(MakeImage(32, 32, 4, 1.0f));
  const RenderTexture image = Upload(MakeImage(32, 32, 4, 0.25f));
  RenderTexture target = Blank(32, 32);
  // The circle has radius 5 and is centred at (10, 20) in target texels.
  ASSERT_EQ(operations.DrawGlareLens(context.Get(), target, lens, image, 5.0f, 10.0f, 20.0f), S_OK);
  const Image result = Download(target);
  for (uint32_t y = 0; y < 32; ++y) {
    for (uint32_t x = 0; x < 32; ++x) {
      // This is the squared distance of the texel centre from (10, 20); for texel (10, 20) it is
      // 0.5, well inside the radius squared of 25.
      const double d2 = std::pow(x + 0.5 - 10.0, 2) + std::pow(y + 0.5 - 20.0, 2);
      if (std::fabs(std::sqrt(d2) - 5.0) < 0.75) continue;  // the edge itself
      ASSERT_FLOAT_EQ(result.At(x, y, 0), d2 < 25.0 ? 1.0f : 0.25f) << x << ", " << y;
    }
  }
}

TEST_F(DrawingTest, GlareLensCircleKeepsItsPlaceOnAWideTargetWithSmallerSources) {
  // A wide target and sources of half its size, stretched over it: the circle
  // is placed in target texels along each axis by that axis's own size.
  const RenderTexture lens = Upload(MakeImage(24, 8, 4, 1.0f));
  const RenderTexture image = Upload(MakeImage(24, 8, 4, 0.25f));
  RenderTexture target = Blank(48, 16);
  // The circle spans x 32 to 40 and y 2 to 10, entirely inside the 48 x 16 target.
  const float radius = 4.0f, cx = 36.0f, cy = 6.0f;
  ASSERT_EQ(operations.DrawGlareLens(context.Get(), target, lens, image, radius, cx, cy), S_OK);
  const Image result = Download(target);
  int inside = 0;
  for (uint32_t y = 0; y < 16; ++y) {
    for (uint32_t x = 0; x < 48; ++x) {
      const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
      if (std::fabs(d - radius) < 0.75) continue;  // the edge itself
      // Counting inside texels outside the edge band keeps the test from passing when the circle
      // misses the target and every texel reads 0.25.
      inside += d < radius;
      ASSERT_FLOAT_EQ(result.At(x, y, 0), d < radius ? 1.0f : 0.25f) << x << ", " << y;
    }
  }
  // The circle covers about pi * 16 ≈ 50 texels; more than 20 must remain after the edge band is
  // skipped.
  EXPECT_GT(inside, 20);
}

TEST_F(DrawingTest, DrawLeavesOnlyTheRasterizerStateBound) {
  const RenderTexture source = Upload(Gradient(4, 4, 4));
  RenderTexture target = Blank(4, 4);
  // The gamma draw is used because it binds a pixel shader and a constant buffer, and each of them
  // must be unbound afterwards.
  ASSERT_EQ(operations.DrawGammaCorrected(context.Get(), target, source, 2.2f, true, 1.0f), S_OK);
  ComPtr<ID3D11VertexShader> vertexShader;
  context->VSGetShader(&vertexShader, nullptr, nullptr);
  ComPtr<ID3D11PixelShader> pixelShader;
  context->PSGetShader(&pixelShader, nullptr, nullptr);
  ID3D11ShaderResourceView* view = nullptr;
  context->PSGetShaderResources(0, 1, &view);
  ID3D11SamplerState* sampler = nullptr;
  context->PSGetSamplers(0, 1, &sampler);
  ID3D11Buffer* buffers[2] = {nullptr, nullptr};
  context->VSGetConstantBuffers(0, 1, &buffers[0]);
  context->PSGetConstantBuffers(0, 1, &buffers[1]);
  ComPtr<ID3D11InputLayout> layout;
  context->IAGetInputLayout(&layout);
  // Starting from POINTLIST means a getter that left the value untouched would fail the UNDEFINED
  // check.
  D3D11_PRIMITIVE_TOPOLOGY topology = D3D11_PRIMITIVE_TOPOLOGY_POINTLIST;
  context->IAGetPrimitiveTopology(&topology);
  ID3D11RenderTargetView* renderTarget = nullptr;
  context->OMGetRenderTargets(1, &renderTarget, nullptr);
  // The count goes in as the array's capacity, and RSGetViewports writes back how many viewports
  // are bound, so 0 means none.
  UINT viewports = 1;
  D3D11_VIEWPORT viewport;
  context->RSGetViewports(&viewports, &viewport);
  ComPtr<ID3D11RasterizerState> rasterizer;
  context->RSGetState(&rasterizer);

  EXPECT_EQ(vertexShader.Get(), nullptr);
  EXPECT_EQ(pixelShader.Get(), nullptr);
  EXPECT_EQ(view, nullptr);
  EXPECT_EQ(sampler, nullptr);
  EXPECT_EQ(buffers[0], nullptr);
  EXPECT_EQ(buffers[1], nullptr);
  EXPECT_EQ(layout.Get(), nullptr);
  EXPECT_EQ(topology, D3D11_PRIMITIVE_TOPOLOGY_UNDEFINED);
  EXPECT_EQ(renderTarget, nullptr);
  EXPECT_EQ(viewports, 0u);
  // The rasterizer state is the one exception: it must remain the operations' own state.
  EXPECT_EQ(rasterizer.Get(), operations.rasterizerState.Get());
}

TEST_F(DrawingTest, InitializeAgainReplacesEveryMember) {
  // Holding the old objects keeps their addresses from being reused.
  const TextureOperations before = operations;
  // Initialize runs on an object that is already initialised; each compared member must then hold
  // a newly created object.
  operations.Initialize(device.Get());
  EXPECT_NE(operations.rasterizerState.Get(), before.rasterizerState.Get());
  EXPECT_NE(operations.viewProjectionBuffer.Get(), before.viewProjectionBuffer.Get());
  EXPECT_NE(operations.samplerState.Get(), before.samplerState.Get());
  EXPECT_NE(operations.inputLayout.Get(), before.inputLayout.Get());
  EXPECT_NE(operations.vertexBuffer.Get(), before.vertexBuffer.Get());
  EXPECT_NE(operations.textureRenderVertexShader.Get(), before.textureRenderVertexShader.Get());
  EXPECT_NE(operations.glareLensPixelShader.Get(), before.glareLensPixelShader.Get());
  EXPECT_NE(operations.computeParameterBuffer.Get(), before.computeParameterBuffer.Get());
  EXPECT_NE(operations.copyComputeShader.Get(), before.copyComputeShader.Get());
  EXPECT_NE(operations.colorMapComputeShader.Get(), before.colorMapComputeShader.Get());
  // A member replaced by null would still differ from the old pointer, so this line checks that
  // the copy shader was really created again.
  EXPECT_NE(operations.copyComputeShader.Get(), nullptr);
}

TEST_F(GpuTest, MissingGlareLensShaderStopsInitializeBeforeTheComputeShaders) {
  // A folder holding every shader file but the glare lens's.
  const std::filesystem::path original = std::filesystem::current_path();
  // Any folder left from an earlier run is removed first, so stale shader files cannot be found.
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / "lumivex-missing-lens";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  for (const auto& entry : std::filesystem::directory_iterator(original)) {
    // Every .cso file in the working directory is copied, except the glare lens pixel shader.
    if (entry.path().extension() == ".cso" && entry.path().filename() != "GlareLensPixelShader.cso") {
      std::filesystem::copy_file(entry.path(), folder / entry.path().filename());
    }
  }
  // Moving the working directory into the folder makes Initialize look for its shader files there.
  std::filesystem::current_path(folder);
  TextureOperations operations;
  EXPECT_THROW(operations.Initialize(device.Get()), HResultError);
  // The working directory is restored before the checks, so a failing expectation cannot leave
  // later tests in the temporary folder.
  std::filesystem::current_path(original);
  std::filesystem::remove_all(folder);
  // The gamma shader and the lens parameter buffer exist while the lens shader and the compute
  // objects are null, which shows the creation order and that Initialize stops at the first
  // missing file.
  EXPECT_NE(operations.gammaCorrectionPixelShader.Get(), nullptr);
  EXPECT_NE(operations.glareLensParameterBuffer.Get(), nullptr);
  EXPECT_EQ(operations.glareLensPixelShader.Get(), nullptr);
  EXPECT_EQ(operations.computeParameterBuffer.Get(), nullptr);
  EXPECT_EQ(operations.copyComputeShader.Get(), nullptr);
}

}  // namespace
}  // namespace Lumivex::testing
