// Drawing: a textured quad lands upright and texel for texel, depth testing
// follows D3D's defaults, the geometry stage runs, input layouts are matched by name.
#include <gtest/gtest.h>

#include <cstring>

#include "GpuTestSupport.h"
#include "platform/d3d11/Testing.h"

namespace {

using gputest::ComPtr;

constexpr UINT kSize = 16;

// Fixture whose SetUp builds the quad pipeline shared by every test below; DrawQuad then binds it
// afresh before each draw, so a test only has to set its own resources, samplers, constant buffers
// or extra stages.
class GraphicsTest : public gputest::GpuTest {
 protected:
  void SetUp() override {
    // Runs first, because every call below goes through device(), which the base fixture provides.
    GpuTest::SetUp();
    std::vector<char> vs = gputest::ReadFile("PlatformTestQuadVertexShader.cso");
    ThrowIfFailed(device()->CreateVertexShader(vs.data(), vs.size(), nullptr, &vertexShader_));
    // One two-float TEXCOORD per vertex at offset 0: this must match the 8-byte stride in DrawQuad
    // and the vertex shader's input, otherwise CreateInputLayout fails as
    // InputLayoutMustFeedEveryVertexInput shows.
    const D3D11_INPUT_ELEMENT_DESC element{"TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA,
                                           0};
    ThrowIfFailed(device()->CreateInputLayout(&element, 1, vs.data(), vs.size(), &inputLayout_));
    // The corners (0,0), (1,0), (0,1), (1,1) in strip order give the triangles 0-1-2 and 1-2-3,
    // which together cover the unit square.
    const float quad[8] = {0, 0, 1, 0, 0, 1, 1, 1};
    D3D11_BUFFER_DESC vb{sizeof quad, D3D11_USAGE_DEFAULT, D3D11_BIND_VERTEX_BUFFER, 0, 0, 0};
    // Pitches mean nothing for a buffer, so both are 0.
    D3D11_SUBRESOURCE_DATA init{quad, 0, 0};
    ThrowIfFailed(device()->CreateBuffer(&vb, &init, &vertexBuffer_));
    // Culling is off, so neither strip triangle is dropped whatever its winding; depth clipping is
    // on, and scissor and multisampling are off.
    D3D11_RASTERIZER_DESC rs{D3D11_FILL_SOLID, D3D11_CULL_NONE, TRUE, 0, 0, 0, TRUE, FALSE, FALSE, FALSE};
    ThrowIfFailed(device()->CreateRasterizerState(&rs, &rasterizer_));
    std::vector<char> ps = gputest::ReadFile("PlatformTestTexturedPixelShader.cso");
    ThrowIfFailed(device()->CreatePixelShader(ps.data(), ps.size(), nullptr, &texturedShader_));
    // Reuses the vector for the second pixel shader; the first one's bytes are no longer needed
    // once it is created.
    ps = gputest::ReadFile("PlatformTestSolidPixelShader.cso");
    ThrowIfFailed(device()->CreatePixelShader(ps.data(), ps.size(), nullptr, &solidShader_));
  }

  ComPtr<ID3D11SamplerState> MakeSampler(D3D11_FILTER filter) {
    // Clamp addressing keeps linear filtering at the edge texels from blending in the opposite
    // edge; MaxLOD 3.4e38 sets no upper mip limit, and the comparison function is unused by these
    // filters.
    D3D11_SAMPLER_DESC s{filter,
                         D3D11_TEXTURE_ADDRESS_CLAMP,
                         D3D11_TEXTURE_ADDRESS_CLAMP,
                         D3D11_TEXTURE_ADDRESS_CLAMP,
                         0,
                         1,
                         D3D11_COMPARISON_NEVER,
                         {0, 0, 0, 0},
                         0,
                         3.4e38f};
    ComPtr<ID3D11SamplerState> sampler;
    ThrowIfFailed(device()->CreateSamplerState(&s, &sampler));
    return sampler;
  }

  // Draws the unit quad as a strip of four vertices over the whole target.
  void DrawQuad(ID3D11RenderTargetView* target, ID3D11DepthStencilView* depth, ID3D11PixelShader* ps) {
    // Eight bytes per vertex: the two floats of the TEXCOORD element.
    UINT stride = 8, offset = 0;
    context()->IASetInputLayout(inputLayout_.Get());
    context()->IASetVertexBuffers(0, 1, vertexBuffer_.GetAddressOf(), &stride, &offset);
    context()->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
    context()->VSSetShader(vertexShader_.Get(), nullptr, 0);
    context()->PSSetShader(ps, nullptr, 0);
    context()->RSSetState(rasterizer_.Get());
    // A kSize-square viewport over a kSize-square target and source puts each pixel centre on one
    // texel centre, which is what lets the tests compare texel for texel.
    D3D11_VIEWPORT viewport{0, 0, float(kSize), float(kSize), 0, 1};
    context()->RSSetViewports(1, &viewport);
    // Takes an array of views; the address of the single pointer serves as a one-element array,
    // and depth may be null.
    context()->OMSetRenderTargets(1, &target, depth);
    context()->Draw(4, 0);
  }

  ComPtr<ID3D11VertexShader> vertexShader_;
  ComPtr<ID3D11InputLayout> inputLayout_;
  ComPtr<ID3D11Buffer> vertexBuffer_;
  ComPtr<ID3D11RasterizerState> rasterizer_;
  ComPtr<ID3D11PixelShader> texturedShader_, solidShader_;
};

// Source texel (x, y) holds multiples of 1/255, so an 8-bit target stores them exactly.
std::vector<float> Pattern() {
  // Four floats per texel in row-major order, matching the layout ReadTexture and UploadTexture
  // use in these tests.
  std::vector<float> v(kSize * kSize * 4);
  for (UINT y = 0; y < kSize; ++y)
    for (UINT x = 0; x < kSize; ++x) {
      float* t = &v[(y * kSize + x) * 4];
      t[0] = float(x * 16) / 255.0f;
      t[1] = float(y * 16) / 255.0f;
      // The modulo never wraps here: the largest value is 15 * 7 + 15 * 3 = 150. Texel (3, 2), for
      // example, holds 48, 32 and 27, each over 255.
      t[2] = float((x * 7 + y * 3) % 256) / 255.0f;
      t[3] = 1.0f;
    }
  return v;
}

// One draw case: the render target's format and the sampler filter; name becomes the test's
// suffix.
struct DrawCase {
  const char* name;
  DXGI_FORMAT target;
  D3D11_FILTER filter;
};

class TexturedQuadTest : public GraphicsTest, public ::testing::WithParamInterface<DrawCase> {};

TEST_P(TexturedQuadTest, LandsUprightTexelForTexel) {
  std::vector<float> pattern = Pattern();
  // The float source holds the pattern exactly, so any difference comes from the draw.
  auto source = gputest::UploadTexture(device(), kSize, kSize, DXGI_FORMAT_R32G32B32A32_FLOAT, pattern);
  D3D11_TEXTURE2D_DESC td{kSize,
                          kSize,
                          1,
                          1,
                          GetParam().target,
                          {1, 0},
                          D3D11_USAGE_DEFAULT,
                          D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE,
                          0,
                          0};
  ComPtr<ID3D11Texture2D> target;
  ThrowIfFailed(device()->CreateTexture2D(&td, nullptr, &target));
  auto rtv = gputest::MakeRtv(device(), target.Get());
  auto srv = gputest::MakeSrv(device(), source.Get());
  auto sampler = MakeSampler(GetParam().filter);
  context()->PSSetShaderResources(0, 1, srv.GetAddressOf());
  context()->PSSetSamplers(0, 1, sampler.GetAddressOf());
  DrawQuad(rtv.Get(), nullptr, texturedShader_.Get());

  // The raw bytes of the target: 4 per texel for BGRA8, 16 per texel for the float format, and the
  // indexing below relies on rows being packed.
  std::vector<uint8_t> bytes = gputest::ReadTextureBytes(device(), context(), target.Get());
  for (UINT y = 0; y < kSize; ++y)
    for (UINT x = 0; x < kSize; ++x) {
      const float* want = &pattern[(y * kSize + x) * 4];
      if (GetParam().target == DXGI_FORMAT_B8G8R8A8_UNORM) {
        const uint8_t* got = &bytes[(y * kSize + x) * 4];
        // Every value is k / 255: exact in 8 bits, stored blue, green, red, alpha.
        ASSERT_EQ(got[2], uint8_t(want[0] * 255.0f + 0.5f)) << x << "," << y;
        ASSERT_EQ(got[1], uint8_t(want[1] * 255.0f + 0.5f)) << x << "," << y;
        ASSERT_EQ(got[0], uint8_t(want[2] * 255.0f + 0.5f)) << x << "," << y;
        ASSERT_EQ(got[3], 255);
      } else {
        float got[4];
        // Copies the bytes into floats instead of casting the byte pointer.
        std::memcpy(got, &bytes[(y * kSize + x) * 16], 16);
        // Sampling at texel centres: linear filtering weighs the centre texel 1 and its
        // neighbours 0, up to the filter's fixed-point weight precision.
        for (int c = 0; c < 4; ++c) ASSERT_NEAR(got[c], want[c], 1e-3f) << x << "," << y << " channel " << c;
      }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Targets, TexturedQuadTest,
    ::testing::Values(DrawCase{"Bgra8Point", DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_FILTER_MIN_MAG_MIP_POINT},
                      DrawCase{"Bgra8Linear", DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_FILTER_MIN_MAG_MIP_LINEAR},
                      DrawCase{"Float4Point", DXGI_FORMAT_R32G32B32A32_FLOAT, D3D11_FILTER_MIN_MAG_MIP_POINT},
                      DrawCase{"Float4Linear", DXGI_FORMAT_R32G32B32A32_FLOAT, D3D11_FILTER_MIN_MAG_MIP_LINEAR}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GraphicsTest, DepthTestIsLessByDefaultAndFollowsTheState) {
  // The target starts empty and the depth buffer is cleared to 1.0 below; no depth-stencil state
  // is set until later, so the defaults (depth on, LESS, writes on) apply.
  auto target = gputest::UploadTexture(device(), kSize, kSize, DXGI_FORMAT_R32G32B32A32_FLOAT, {});
  auto rtv = gputest::MakeRtv(device(), target.Get());
  D3D11_TEXTURE2D_DESC dd{
      kSize, kSize, 1, 1, DXGI_FORMAT_D24_UNORM_S8_UINT, {1, 0}, D3D11_USAGE_DEFAULT, D3D11_BIND_DEPTH_STENCIL, 0, 0};
  ComPtr<ID3D11Texture2D> depth;
  ThrowIfFailed(device()->CreateTexture2D(&dd, nullptr, &depth));
  ComPtr<ID3D11DepthStencilView> dsv;
  ThrowIfFailed(device()->CreateDepthStencilView(depth.Get(), nullptr, &dsv));
  // 16 bytes each, one float4: z goes to the vertex stage and the colour to the pixel stage, both
  // in slot 0.
  auto depthBuffer = gputest::MakeConstantBuffer(device(), 16);
  auto colorBuffer = gputest::MakeConstantBuffer(device(), 16);
  context()->VSSetConstantBuffers(0, 1, depthBuffer.GetAddressOf());
  context()->PSSetConstantBuffers(0, 1, colorBuffer.GetAddressOf());
  context()->ClearDepthStencilView(dsv.Get(), D3D11_CLEAR_DEPTH | D3D11_CLEAR_STENCIL, 1.0f, 0);

  // Each call replaces both constants and redraws the whole quad, so the depth buffer keeps the
  // nearest depth that passed so far.
  auto draw = [&](float z, float red) {
    const float d[4] = {z, 0, 0, 0}, c[4] = {red, 0, 0, 1};
    context()->UpdateSubresource(depthBuffer.Get(), 0, nullptr, d, 0, 0);
    context()->UpdateSubresource(colorBuffer.Get(), 0, nullptr, c, 0, 0);
    DrawQuad(rtv.Get(), dsv.Get(), solidShader_.Get());
  };
  // Red channel of texel (9, 5); the quad covers every pixel, so any texel would serve.
  auto red = [&] { return gputest::ReadTexture(device(), context(), target.Get())[(5 * kSize + 9) * 4]; };
  draw(0.5f, 1.0f);
  EXPECT_EQ(red(), 1.0f) << "nearer than the cleared depth";
  // 0.7 is not less than the 0.5 stored by the first draw, so the red value stays 1.
  draw(0.7f, 2.0f);
  EXPECT_EQ(red(), 1.0f) << "farther: rejected by LESS";
  draw(0.3f, 3.0f);
  EXPECT_EQ(red(), 3.0f) << "nearer: accepted";
  // Zero-initialized, then only the depth test is turned off; with it off, 0.9 is drawn even
  // though 0.3 is nearer.
  D3D11_DEPTH_STENCIL_DESC off{};
  off.DepthEnable = FALSE;
  ComPtr<ID3D11DepthStencilState> state;
  ThrowIfFailed(device()->CreateDepthStencilState(&off, &state));
  context()->OMSetDepthStencilState(state.Get(), 0);
  draw(0.9f, 4.0f);
  EXPECT_EQ(red(), 4.0f) << "depth test off";
}

// Exact equality holds because point sampling moves float32 texels to a float32 target unchanged;
// the assertion expects each row mirrored, e.g. output x = 0 reads source x = 15.
TEST_F(GraphicsTest, GeometryStageRunsBetweenVertexAndPixelStages) {
  std::vector<float> pattern = Pattern();
  auto source = gputest::UploadTexture(device(), kSize, kSize, DXGI_FORMAT_R32G32B32A32_FLOAT, pattern);
  auto target = gputest::UploadTexture(device(), kSize, kSize, DXGI_FORMAT_R32G32B32A32_FLOAT, {});
  std::vector<char> gs = gputest::ReadFile("PlatformTestPassGeometryShader.cso");
  ComPtr<ID3D11GeometryShader> geometry;
  ASSERT_EQ(device()->CreateGeometryShader(gs.data(), gs.size(), nullptr, &geometry), S_OK);
  auto srv = gputest::MakeSrv(device(), source.Get());
  auto rtv = gputest::MakeRtv(device(), target.Get());
  auto sampler = MakeSampler(D3D11_FILTER_MIN_MAG_MIP_POINT);
  context()->PSSetShaderResources(0, 1, srv.GetAddressOf());
  context()->PSSetSamplers(0, 1, sampler.GetAddressOf());
  context()->GSSetShader(geometry.Get(), nullptr, 0);
  DrawQuad(rtv.Get(), nullptr, texturedShader_.Get());
  std::vector<float> out = gputest::ReadTexture(device(), context(), target.Get());
  for (UINT y = 0; y < kSize; ++y)
    for (UINT x = 0; x < kSize; ++x)
      for (int c = 0; c < 4; ++c)
        ASSERT_EQ(out[(y * kSize + x) * 4 + c], pattern[(y * kSize + (kSize - 1 - x)) * 4 + c]) << x << "," << y;
}

TEST_F(GraphicsTest, InputLayoutMustFeedEveryVertexInput) {
  std::vector<char> vs = gputest::ReadFile("PlatformTestQuadVertexShader.cso");
  const D3D11_INPUT_ELEMENT_DESC wrongName{"POSITION", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA,
                                           0};
  const D3D11_INPUT_ELEMENT_DESC lowerCase{"texcoord", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA,
                                           0};
  ComPtr<ID3D11InputLayout> layout;
  // The shader has no POSITION input, so creation fails and the out pointer is left null.
  EXPECT_EQ(device()->CreateInputLayout(&wrongName, 1, vs.data(), vs.size(), &layout), E_INVALIDARG);
  EXPECT_EQ(layout, nullptr);
  EXPECT_EQ(device()->CreateInputLayout(&lowerCase, 1, vs.data(), vs.size(), &layout), S_OK)
      << "semantics match regardless of case";
  // Without the shader's bytecode, nothing can be matched and creation fails.
  EXPECT_EQ(device()->CreateInputLayout(&lowerCase, 1, nullptr, 0, &layout), E_INVALIDARG);
}

}  // namespace
