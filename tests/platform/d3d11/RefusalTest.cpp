// Calls the layer cannot carry out do nothing and say so: one debug line per
// call, naming the call and the reason. Calls that are valid but have nothing
// to do (no groups, no vertices, an empty box) say nothing.
#include <gtest/gtest.h>

#include <functional>

#include "GpuTestSupport.h"
#include "LayerMessages.h"
#include "platform/diagnostics/DebugOutput.h"

namespace {

using gputest::ComPtr;

// A fixture uploads a 16 x 16 float `source` and an empty `target`, makes a render-target view on
// `target`, and loads the quad vertex and solid pixel shaders. kRefusals lists calls that each
// break one precondition, and EachRefusal runs every entry as its own test. Each test snapshots
// `target`, captures debug output around the one call, and checks that exactly one layer line
// holds the expected text. It then checks that `target` is unchanged and the device is not
// removed. A separate test runs valid and no-op calls and expects no line at all.
constexpr UINT kSize = 16;
// 16 bytes per texel, so a 16-texel row is 256 bytes, the figure the row-pitch entry's message
// names.
constexpr DXGI_FORMAT kFloat4 = DXGI_FORMAT_R32G32B32A32_FLOAT;

class RefusalTest : public gputest::GpuTest {
 public:
  // The lambdas in kRefusals call these two through a RefusalTest&.
  ID3D11Device* device() const { return GpuTest::device(); }
  ID3D11DeviceContext* context() const { return GpuTest::context(); }
  void SetUp() override {
    GpuTest::SetUp();
    std::vector<float> v(kSize * kSize * 4);
    // Each element of `source` holds its own index, so any copy from `source` that slipped through
    // would show up in `target`'s readback.
    for (size_t i = 0; i < v.size(); ++i) v[i] = float(i);
    source = gputest::UploadTexture(device(), kSize, kSize, kFloat4, v);
    target = gputest::UploadTexture(device(), kSize, kSize, kFloat4, {});
    targetView = gputest::MakeRtv(device(), target.Get());
    // Kept as a member because CreateInputLayout below checks the element against this vertex
    // shader's input signature and needs the same bytecode.
    vertexBytes = gputest::ReadFile("PlatformTestQuadVertexShader.cso");
    ThrowIfFailed(device()->CreateVertexShader(vertexBytes.data(), vertexBytes.size(), nullptr, &vertexShader));
    // One two-float TEXCOORD at offset 0, matching the 8-byte stride BindDraw gives the vertex
    // buffer.
    const D3D11_INPUT_ELEMENT_DESC element{"TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA,
                                           0};
    ThrowIfFailed(device()->CreateInputLayout(&element, 1, vertexBytes.data(), vertexBytes.size(), &inputLayout));
    std::vector<char> ps = gputest::ReadFile("PlatformTestSolidPixelShader.cso");
    ThrowIfFailed(device()->CreatePixelShader(ps.data(), ps.size(), nullptr, &pixelShader));
  }
  // Everything a draw of the unit quad into `target` needs, so that each case
  // takes away one thing.
  void BindDraw() {
    // Four (x, y) corners of the unit square; drawn as a triangle strip, the four vertices make
    // two triangles that cover the quad.
    const float quad[8] = {0, 0, 1, 0, 0, 1, 1, 1};
    D3D11_BUFFER_DESC vb{sizeof quad, D3D11_USAGE_DEFAULT, D3D11_BIND_VERTEX_BUFFER, 0, 0, 0};
    D3D11_SUBRESOURCE_DATA init{quad, 0, 0};
    // Stored in a member so the buffer stays alive after BindDraw returns, while it is still
    // bound.
    ThrowIfFailed(device()->CreateBuffer(&vb, &init, &vertexBuffer));
    UINT stride = 8, offset = 0;
    context()->IASetInputLayout(inputLayout.Get());
    context()->IASetVertexBuffers(0, 1, vertexBuffer.GetAddressOf(), &stride, &offset);
    context()->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
    context()->VSSetShader(vertexShader.Get(), nullptr, 0);
    context()->PSSetShader(pixelShader.Get(), nullptr, 0);
    // Covers all of `target`, with depth from 0 to 1; the empty-viewport entry replaces this with
    // a zero-width one.
    D3D11_VIEWPORT viewport{0, 0, float(kSize), float(kSize), 0, 1};
    context()->RSSetViewports(1, &viewport);
    context()->OMSetRenderTargets(1, targetView.GetAddressOf(), nullptr);
  }
  // Uploads with no initial data; used by entries that need a texture of another size or format
  // than the fixture's.
  ComPtr<ID3D11Texture2D> Texture(UINT w, UINT h, DXGI_FORMAT format) {
    return gputest::UploadTexture(device(), w, h, format, {});
  }

  ComPtr<ID3D11Texture2D> source, target;
  ComPtr<ID3D11RenderTargetView> targetView;
  std::vector<char> vertexBytes;
  ComPtr<ID3D11VertexShader> vertexShader;
  ComPtr<ID3D11InputLayout> inputLayout;
  ComPtr<ID3D11PixelShader> pixelShader;
  ComPtr<ID3D11Buffer> vertexBuffer;
};

// One table row per refused call. `name` becomes the test name through the INSTANTIATE lambda, so
// it must be unique and a valid test-name suffix. `line` is matched as a substring, which is why
// some rows give only the text after the call name.
struct Refusal {
  const char* name;
  std::function<void(RefusalTest&)> call;  // one call the layer refuses
  const char* line;                        // what its debug line says
  bool targetUntouched;                    // whether the call would have written `target`
};

// Used only by ClearWithoutView, where there is no view to clear.
const FLOAT kRed[4] = {1, 0, 0, 1};

// Every row sets `targetUntouched` to true, so every case also compares `target`'s readback with
// the snapshot.
const Refusal kRefusals[] = {
    {"DispatchWithoutShader",
     [](RefusalTest& t) {
       // Binding a UAV on `target` gives the dispatch somewhere to write, so the missing compute
       // shader is the only reason to refuse it.
       auto uav = gputest::MakeUav(t.device(), t.target.Get());
       t.context()->CSSetUnorderedAccessViews(0, 1, uav.GetAddressOf(), nullptr);
       t.context()->Dispatch(1, 1, 1);
     },
     "ID3D11DeviceContext::Dispatch ignored: no compute shader is bound", true},
    {"DrawWithoutVertexShader",
     [](RefusalTest& t) {
       t.BindDraw();
       // BindDraw sets the full draw state first, so clearing the vertex shader leaves it as the
       // only missing piece.
       t.context()->VSSetShader(nullptr, nullptr, 0);
       t.context()->Draw(4, 0);
     },
     "ID3D11DeviceContext::Draw ignored: no vertex shader is bound", true},
    {"DrawWithoutTopology",
     [](RefusalTest& t) {
       t.BindDraw();
       t.context()->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_UNDEFINED);
       t.context()->Draw(4, 0);
     },
     "Draw ignored: no primitive topology is set", true},
    {"DrawWithoutViewport",
     [](RefusalTest& t) {
       t.BindDraw();
       t.context()->RSSetViewports(0, nullptr);
       t.context()->Draw(4, 0);
     },
     "Draw ignored: no viewport is set", true},
    {"DrawIntoAnEmptyViewport",
     [](RefusalTest& t) {
       t.BindDraw();
       // Zero width with full height makes the viewport empty, even though one is set.
       D3D11_VIEWPORT empty{0, 0, 0, float(kSize), 0, 1};
       t.context()->RSSetViewports(1, &empty);
       t.context()->Draw(4, 0);
     },
     "Draw ignored: the viewport is empty", true},
    {"DrawWithoutTarget",
     [](RefusalTest& t) {
       t.BindDraw();
       t.context()->OMSetRenderTargets(0, nullptr, nullptr);
       t.context()->Draw(4, 0);
     },
     "Draw ignored: no render target or depth-stencil view is bound", true},
    {"DrawWithUnfedVertexInput",
     [](RefusalTest& t) {
       t.BindDraw();
       // With no input layout, the TEXCOORD input of the bound vertex shader has no source, so no
       // pipeline matches.
       t.context()->IASetInputLayout(nullptr);
       t.context()->Draw(4, 0);
     },
     "Draw ignored: no pipeline for the bound shaders and input layout", true},
    {"ClearWithoutView", [](RefusalTest& t) { t.context()->ClearRenderTargetView(nullptr, kRed); },
     "ClearRenderTargetView ignored: no view", true},
    {"ClearUnorderedAccessWithoutValues",
     [](RefusalTest& t) {
       auto uav = gputest::MakeUav(t.device(), t.target.Get());
       // The values pointer is null.
       t.context()->ClearUnorderedAccessViewFloat(uav.Get(), nullptr);
     },
     "ClearUnorderedAccessViewFloat ignored: no values", true},
    {"ClearDepthWithoutFlags",
     [](RefusalTest& t) {
       // A D24S8 depth texture. The flags argument of 0 below contains neither D3D11_CLEAR_DEPTH
       // nor D3D11_CLEAR_STENCIL.
       D3D11_TEXTURE2D_DESC d{
           kSize, kSize, 1, 1, DXGI_FORMAT_D24_UNORM_S8_UINT, {1, 0}, D3D11_USAGE_DEFAULT, D3D11_BIND_DEPTH_STENCIL,
           0,     0};
       ComPtr<ID3D11Texture2D> depth;
       ThrowIfFailed(t.device()->CreateTexture2D(&d, nullptr, &depth));
       ComPtr<ID3D11DepthStencilView> view;
       ThrowIfFailed(t.device()->CreateDepthStencilView(depth.Get(), nullptr, &view));
       t.context()->ClearDepthStencilView(view.Get(), 0, 1.0f, 0);
     },
     "ClearDepthStencilView ignored: the flags name neither depth nor stencil", true},
    {"CopyBetweenFormatsOfAnotherTexelSize",
     [](RefusalTest& t) {
       // R32_FLOAT texels are 4 bytes, against 16 for the float4 `target`.
       auto scalar = t.Texture(kSize, kSize, DXGI_FORMAT_R32_FLOAT);
       t.context()->CopySubresourceRegion(t.target.Get(), 0, 0, 0, 0, scalar.Get(), 0, nullptr);
     },
     "CopySubresourceRegion ignored: source and destination formats differ in texel size", true},
    {"CopyResourceOfAnotherSize",
     [](RefusalTest& t) { t.context()->CopyResource(t.target.Get(), t.Texture(8, 8, kFloat4).Get()); },
     "CopyResource ignored: the textures differ in size, mip levels or array size (8 x 8 into 16 x 16)", true},
    {"CopyResourceIntoItself", [](RefusalTest& t) { t.context()->CopyResource(t.target.Get(), t.target.Get()); },
     "CopyResource ignored: source and destination are the same resource", true},
    {"CopyBufferIntoTexture",
     [](RefusalTest& t) {
       // A 16-byte constant buffer copied into a texture.
       auto buffer = gputest::MakeConstantBuffer(t.device(), 16);
       t.context()->CopyResource(t.target.Get(), buffer.Get());
     },
     "CopyResource ignored: a texture and a buffer do not copy into each other", true},
    {"CopyBetweenBufferKinds",
     [](RefusalTest& t) {
       auto constants = gputest::MakeConstantBuffer(t.device(), 32);
       // A vertex buffer of the same 32 bytes, so only the buffer kinds differ.
       D3D11_BUFFER_DESC vb{32, D3D11_USAGE_DEFAULT, D3D11_BIND_VERTEX_BUFFER, 0, 0, 0};
       ComPtr<ID3D11Buffer> vertices;
       ThrowIfFailed(t.device()->CreateBuffer(&vb, nullptr, &vertices));
       t.context()->CopyResource(vertices.Get(), constants.Get());
     },
     "CopyResource ignored: a constant buffer and a buffer of another kind do not copy into each other", true},
    {"CopyToAPositionOutsideTheDestination",
     [](RefusalTest& t) {
       // A destination x of 16 is one past the last column (15) of `target`.
       t.context()->CopySubresourceRegion(t.target.Get(), 0, kSize, 0, 0, t.source.Get(), 0, nullptr);
     },
     "CopySubresourceRegion ignored: the position lies outside the destination of 16 x 16", true},
    {"CopyOfABoxOutsideTheSource",
     [](RefusalTest& t) {
       // Left edge 16 and right edge 20: the box starts past the source's last column.
       D3D11_BOX box{kSize, 0, 0, kSize + 4, 4, 1};
       t.context()->CopySubresourceRegion(t.target.Get(), 0, 0, 0, 0, t.source.Get(), 0, &box);
     },
     "CopySubresourceRegion ignored: the box lies outside the source", true},
    {"CopyWithADepthRange",
     [](RefusalTest& t) {
       // A back of 2 asks for depth slices 0 to 2, but a 2D texture has only 0 to 1.
       D3D11_BOX box{0, 0, 0, 4, 4, 2};
       t.context()->CopySubresourceRegion(t.target.Get(), 0, 0, 0, 0, t.source.Get(), 0, &box);
     },
     "CopySubresourceRegion ignored: a 2D texture has no depth range but 0 to 1", true},
    {"CopyToADepthPosition",
     [](RefusalTest& t) { t.context()->CopySubresourceRegion(t.target.Get(), 0, 0, 0, 1, t.source.Get(), 0, nullptr); },
     "CopySubresourceRegion ignored: a 2D texture has no depth position but 0", true},
    {"CopyOfAMissingSubresource",
     [](RefusalTest& t) { t.context()->CopySubresourceRegion(t.target.Get(), 0, 0, 0, 0, t.source.Get(), 1, nullptr); },
     "CopySubresourceRegion ignored: no such subresource", true},
    {"UpdateWithTooSmallARowPitch",
     [](RefusalTest& t) {
       std::vector<float> rows(kSize * kSize * 4, 1.0f);
       // kSize * 8 = 128 bytes, while one row of 16 float4 texels is 16 * 16 = 256 bytes.
       t.context()->UpdateSubresource(t.target.Get(), 0, nullptr, rows.data(), kSize * 8, 0);
     },
     "UpdateSubresource ignored: the row pitch of 128 bytes is less than a row of 256", true},
    {"UpdateWithoutData",
     [](RefusalTest& t) { t.context()->UpdateSubresource(t.target.Get(), 0, nullptr, nullptr, 0, 0); },
     "UpdateSubresource ignored: no data", true},
    {"UpdateOfAStagingTexture",
     [](RefusalTest& t) {
       // A staging texture with CPU write access and no bind flags.
       D3D11_TEXTURE2D_DESC d{kSize, kSize, 1, 1, kFloat4, {1, 0}, D3D11_USAGE_STAGING, 0, D3D11_CPU_ACCESS_WRITE, 0};
       ComPtr<ID3D11Texture2D> staging;
       ThrowIfFailed(t.device()->CreateTexture2D(&d, nullptr, &staging));
       std::vector<float> rows(kSize * kSize * 4, 1.0f);
       t.context()->UpdateSubresource(staging.Get(), 0, nullptr, rows.data(), 0, 0);
     },
     "UpdateSubresource ignored: a staging texture is written through Map", true},
    {"BindingBeyondTheLastSlot",
     [](RefusalTest& t) {
       auto srv = gputest::MakeSrv(t.device(), t.source.Get());
       ID3D11ShaderResourceView* views[2] = {srv.Get(), srv.Get()};
       // Start slot 15 with count 2 covers slots 15 and 16. Only slot 16 lies past the 16 slots 0
       // to 15, hence "16 to 16".
       t.context()->CSSetShaderResources(15, 2, views);
     },
     "CSSetShaderResources ignored: slots 16 to 16 lie beyond the 16 slots of the layer", true},
};

class EachRefusal : public RefusalTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(EachRefusal, WritesOneDebugLineAndDoesNothing) {
  const Refusal& refusal = GetParam();
  // The snapshot is taken before output capture starts, so any work it triggers is not captured.
  const std::vector<float> before = gputest::ReadTexture(device(), context(), target.Get());
  lumivex::diagnostics::DebugOutputCapture debugOutput;
  {
    // Scoped so its line collection covers only the refused call.
    gputest::ExpectLayerMessages expected;
    refusal.call(*this);
    // ASSERT stops the test here, so the index on the next line is never reached on an empty list.
    ASSERT_EQ(expected.Lines().size(), 1u) << "one line per refused call";
    EXPECT_NE(expected.Lines()[0].find(refusal.line), std::string::npos) << expected.Lines()[0];
  }
  const std::wstring text = debugOutput.Text();
  EXPECT_NE(text.find(L"D3D11 layer: "), std::wstring::npos) << "the line goes to the debug-output channel";
  EXPECT_EQ(text.back(), L'\n');
  // All current rows set this flag.
  if (refusal.targetUntouched) {
    EXPECT_EQ(gputest::ReadTexture(device(), context(), target.Get()), before);
  }
  // A refusal must not escalate into device removal.
  EXPECT_EQ(device()->GetDeviceRemovedReason(), S_OK) << "a refused call leaves the device usable";
}

INSTANTIATE_TEST_SUITE_P(Layer, EachRefusal, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<Refusal>& info) { return info.param.name; });

// Dispatch with zero X groups, Draw with zero vertices, and a zero-width box are valid no-ops.
// They are followed by a real draw and a full copy, and none of these may write a line.
TEST_F(RefusalTest, CallsWithNothingToDoAndCorrectCallsWriteNoLine) {
  gputest::ExpectLayerMessages expected;
  auto shader = gputest::LoadComputeShader(device(), "PlatformTestCopyComputeShader.cso");
  context()->CSSetShader(shader.Get(), nullptr, 0);
  context()->Dispatch(0, 4, 1);
  BindDraw();
  context()->Draw(0, 0);
  // Left and right are both 4, so the box is zero wide and 4 tall.
  D3D11_BOX empty{4, 4, 0, 4, 8, 1};
  context()->CopySubresourceRegion(target.Get(), 0, 0, 0, 0, source.Get(), 0, &empty);
  std::vector<float> rows(kSize * kSize * 4, 2.0f);
  // The zero row pitch is not refused because the empty box leaves nothing to write.
  context()->UpdateSubresource(target.Get(), 0, &empty, rows.data(), 0, 0);
  context()->Draw(4, 0);
  context()->CopyResource(target.Get(), source.Get());
  gputest::ReadTexture(device(), context(), target.Get());
  // The message after `<<` is built only when the check fails, which is when Lines() has at least
  // one entry, so indexing [0] there is valid.
  EXPECT_TRUE(expected.Lines().empty()) << expected.Lines()[0];
}

}  // namespace
