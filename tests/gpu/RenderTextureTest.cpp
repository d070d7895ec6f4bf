/*
 * Checks the render-texture kinds and the texture and binding helpers against a real device from
 * gputest::GpuTest. The owning RenderTexture is created, re-created after failures, copied and
 * moved, while SourceRenderTexture, ViewRenderTexture and TargetViewRenderTexture are checked for
 * which views they answer and which raise HResultError. The view kinds hold the addresses of
 * caller-owned holders and read them at each call, so those holders must outlive them. The
 * fixture's Fill runs a compute pass that writes one value into every texel, and ExpectAll reads a
 * texture back to verify what passes wrote.
 */
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "GpuTestSupport.h"
#include "gpu/RenderTexture.h"
#include "gpu/ShaderLoading.h"

namespace {

using Lumivex::IRenderTexture;
using Lumivex::RenderTexture;
using Lumivex::SourceRenderTexture;
using Lumivex::TargetViewRenderTexture;
using Lumivex::ViewRenderTexture;
using Microsoft::WRL::ComPtr;

// Four 32-bit float channels; ExpectAll's value[i % 4] relies on exactly four floats per texel.
constexpr DXGI_FORMAT kFloat4 = DXGI_FORMAT_R32G32B32A32_FLOAT;

// Reads the bind flags back from the created texture, so tests check what creation actually asked
// the device for.
UINT BindFlagsOf(ID3D11Texture2D* texture) {
  D3D11_TEXTURE2D_DESC desc{};
  texture->GetDesc(&desc);
  return desc.BindFlags;
}

// HRESULT the call raised as HResultError, S_OK when it returned.
HRESULT RaisedBy(const std::function<void()>& call) {
  // Only HResultError is caught and turned into its code; any other exception escapes to gtest and
  // fails the test.
  try {
    call();
  } catch (const HResultError& error) {
    return error.Code();
  }
  return S_OK;
}

// The compute shader in `fill` is loaded on the first Fill of each test and reused by later calls
// in that test.
class RenderTextureTest : public gputest::GpuTest {
 protected:
  // Runs the tests' fill shader: every texel of the target becomes `value`.
  void Fill(const IRenderTexture& target, std::array<float, 4> value) {
    // A failed load ends Fill before anything is bound or dispatched.
    if (!fill) {
      ASSERT_EQ(Lumivex::LoadComputeShader(device(), fill, L"FoundationTestFillComputeShader.cso"), S_OK);
    }
    // Sixteen bytes hold exactly the four floats of `value`.
    const ComPtr<ID3D11Buffer> parameters = gputest::MakeConstantBuffer(device(), 16, value.data());
    ASSERT_EQ(
        Lumivex::SetComputeStage(context(), fill.Get(), {parameters.Get()}, {target.GetUnorderedAccessView()}, {}),
        S_OK);
    // One thread group per 16 x 16 tile, rounded up: a 17 x 16 target gives 2 x 1 groups, so
    // partial tiles are still covered.
    context()->Dispatch((target.GetWidth() + 15) / 16, (target.GetHeight() + 15) / 16, 1);
    // Empties the compute stage so the target is no longer bound for writing when it is read back
    // or bound elsewhere.
    ASSERT_EQ(Lumivex::SetComputeStage(context(), nullptr, {nullptr}, {nullptr}, {}), S_OK);
  }

  void ExpectAll(ID3D11Texture2D* texture, std::array<float, 4> value) {
    // An empty result means the readback failed, which would otherwise make the loop below pass
    // vacuously.
    const std::vector<float> texels = gputest::ReadTexture(device(), context(), texture);
    ASSERT_FALSE(texels.empty());
    for (size_t i = 0; i < texels.size(); ++i) ASSERT_EQ(texels[i], value[i % 4]) << "component " << i;
  }

  ComPtr<ID3D11ComputeShader> fill;
};

// A plain RenderTexture gets shader-resource, render-target and unordered-access binding together;
// a depth texture exists only when a depth format is passed.
TEST_F(RenderTextureTest, CreateMakesEveryColourViewAndADepthBufferOnlyWhenAsked) {
  RenderTexture plain;
  ASSERT_EQ(plain.Create(device(), 16, 8, kFloat4, DXGI_FORMAT_UNKNOWN, nullptr), S_OK);
  EXPECT_EQ(plain.GetWidth(), 16u);
  EXPECT_EQ(plain.GetHeight(), 8u);
  EXPECT_EQ(plain.format, kFloat4);
  ASSERT_NE(plain.GetTexture(), nullptr);
  EXPECT_EQ(BindFlagsOf(plain.GetTexture()),
            UINT{D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET | D3D11_BIND_UNORDERED_ACCESS});
  EXPECT_NE(plain.GetShaderResourceView(), nullptr);
  EXPECT_NE(plain.GetRenderTargetView(), nullptr);
  EXPECT_NE(plain.GetUnorderedAccessView(), nullptr);
  // No depth buffer: null answers, no exception.
  EXPECT_EQ(plain.GetDepthTexture(), nullptr);
  EXPECT_EQ(plain.GetDepthStencilView(), nullptr);

  RenderTexture withDepth;
  ASSERT_EQ(withDepth.Create(device(), 16, 8, kFloat4, DXGI_FORMAT_D24_UNORM_S8_UINT, nullptr), S_OK);
  ASSERT_NE(withDepth.GetDepthTexture(), nullptr);
  EXPECT_EQ(BindFlagsOf(withDepth.GetDepthTexture()), UINT{D3D11_BIND_DEPTH_STENCIL});
  ASSERT_NE(withDepth.GetDepthStencilView(), nullptr);
  D3D11_DEPTH_STENCIL_VIEW_DESC dsv{};
  withDepth.GetDepthStencilView()->GetDesc(&dsv);
  EXPECT_EQ(dsv.ViewDimension, D3D11_DSV_DIMENSION_TEXTURE2D);
  EXPECT_EQ(dsv.Texture2D.MipSlice, 0u);
}

// Every case starts from a working 4 x 4 texture with depth, so the check proves a failure clears
// existing objects rather than merely leaving defaults.
TEST_F(RenderTextureTest, AFailedCreateLeavesAnEmptyTextureThatTheNextCreateFills) {
  struct Case {
    const char* name;
    ID3D11Device* device;
    uint32_t width, height;
    DXGI_FORMAT depthFormat;
    // With S_OK as expected, the test only requires that the call failed, since the exact code
    // comes from the device.
    HRESULT expected;  // S_OK here: any failure code of the device
  };
  const Case cases[] = {
      {"width 0", device(), 0, 16, DXGI_FORMAT_UNKNOWN, E_INVALIDARG},
      {"height 0", device(), 16, 0, DXGI_FORMAT_UNKNOWN, E_INVALIDARG},
      {"no device", nullptr, 16, 16, DXGI_FORMAT_UNKNOWN, E_POINTER},
      {"larger than the device allows", device(), D3D11_REQ_TEXTURE2D_U_OR_V_DIMENSION + 1, 16, DXGI_FORMAT_UNKNOWN,
       S_OK},
      // The colour part succeeds first; the whole creation failed all the same.
      {"a colour format as depth buffer", device(), 16, 16, kFloat4, S_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh texture per case keeps one case's leftovers out of the next.
    RenderTexture texture;
    ASSERT_EQ(texture.Create(device(), 4, 4, kFloat4, DXGI_FORMAT_D24_UNORM_S8_UINT, nullptr), S_OK);
    // Passes the case's device, which is null in the "no device" case, rather than the fixture's
    // device.
    const HRESULT hr = texture.Create(c.device, c.width, c.height, kFloat4, c.depthFormat, nullptr);
    EXPECT_TRUE(FAILED(hr));
    if (c.expected != S_OK) {
      EXPECT_EQ(hr, c.expected);
    }
    // Neither the new size nor any object sticks: a caller that re-creates on
    // a size change must see that there is nothing of that size.
    EXPECT_EQ(texture.GetWidth(), 0u);
    EXPECT_EQ(texture.GetHeight(), 0u);
    EXPECT_EQ(texture.format, DXGI_FORMAT_UNKNOWN);
    EXPECT_EQ(texture.depthFormat, DXGI_FORMAT_UNKNOWN);
    EXPECT_EQ(texture.GetTexture(), nullptr);
    EXPECT_EQ(texture.GetShaderResourceView(), nullptr);
    EXPECT_EQ(texture.GetRenderTargetView(), nullptr);
    EXPECT_EQ(texture.GetUnorderedAccessView(), nullptr);
    EXPECT_EQ(texture.GetDepthTexture(), nullptr);
    EXPECT_EQ(texture.GetDepthStencilView(), nullptr);

    // The same object must take a valid Create afterwards, with depth included.
    ASSERT_EQ(texture.Create(device(), 16, 16, kFloat4, DXGI_FORMAT_D24_UNORM_S8_UINT, nullptr), S_OK);
    EXPECT_EQ(texture.GetWidth(), 16u);
    EXPECT_NE(texture.GetTexture(), nullptr);
    EXPECT_NE(texture.GetDepthStencilView(), nullptr);
  }
}

// Each call fails on its first bad argument, and the outputs stay null, so no partial texture or
// view escapes.
TEST_F(RenderTextureTest, HelpersRefuseAMissingDeviceOrAZeroSizeAndCreateNothing) {
  ComPtr<ID3D11Texture2D> texture;
  ComPtr<ID3D11ShaderResourceView> srv;
  ComPtr<ID3D11DepthStencilView> dsv;
  EXPECT_EQ(Lumivex::CreateTexture2DWithViews(nullptr, 4, 4, kFloat4, nullptr, texture.GetAddressOf(), nullptr,
                                              srv.GetAddressOf(), nullptr),
            E_POINTER);
  EXPECT_EQ(Lumivex::CreateTexture2DWithViews(device(), 4, 0, kFloat4, nullptr, texture.GetAddressOf(), nullptr,
                                              srv.GetAddressOf(), nullptr),
            E_INVALIDARG);
  EXPECT_EQ(Lumivex::CreateDepthStencil(nullptr, 4, 4, DXGI_FORMAT_D24_UNORM_S8_UINT, texture.GetAddressOf(),
                                        dsv.GetAddressOf()),
            E_POINTER);
  EXPECT_EQ(Lumivex::CreateDepthStencil(device(), 0, 4, DXGI_FORMAT_D24_UNORM_S8_UINT, texture.GetAddressOf(),
                                        dsv.GetAddressOf()),
            E_INVALIDARG);
  EXPECT_EQ(texture, nullptr);
  EXPECT_EQ(srv, nullptr);
  EXPECT_EQ(dsv, nullptr);
}

// Builds one object of each kind over the same 16 x 16 resources, then checks all six getters on
// each kind against a table.
TEST_F(RenderTextureTest, EachKindAnswersOnlyItsOwnViewsAndRaisesEFailForTheRest) {
  RenderTexture full;
  ASSERT_EQ(full.Create(device(), 16, 16, kFloat4, DXGI_FORMAT_D24_UNORM_S8_UINT, nullptr), S_OK);
  const std::vector<float> pixels(16 * 16 * 4, 0.5f);
  SourceRenderTexture source;
  ASSERT_EQ(source.Create(device(), 16, 16, kFloat4, pixels.data(), 16 * 16), S_OK);
  ComPtr<ID3D11ShaderResourceView> srv = full.GetShaderResourceView();
  ComPtr<ID3D11RenderTargetView> rtv = full.GetRenderTargetView();
  ComPtr<ID3D11UnorderedAccessView> uav = full.GetUnorderedAccessView();
  ComPtr<ID3D11DepthStencilView> dsv = full.GetDepthStencilView();
  // The view keeps the addresses of these four ComPtr holders, not their contents, so the holders
  // must live as long as `view`.
  const ViewRenderTexture view(16, 16, std::addressof(srv), std::addressof(rtv), std::addressof(uav),
                               std::addressof(dsv));
  D3D11_VIEWPORT viewport{0, 0, 16, 16, 0, 1};
  const TargetViewRenderTexture target(std::addressof(rtv), std::addressof(dsv), viewport);

  using Getter = std::function<const void*(const IRenderTexture&)>;
  const std::pair<const char*, Getter> getters[] = {
      {"GetTexture", [](const IRenderTexture& t) -> const void* { return t.GetTexture(); }},
      {"GetDepthTexture", [](const IRenderTexture& t) -> const void* { return t.GetDepthTexture(); }},
      {"GetShaderResourceView", [](const IRenderTexture& t) -> const void* { return t.GetShaderResourceView(); }},
      {"GetRenderTargetView", [](const IRenderTexture& t) -> const void* { return t.GetRenderTargetView(); }},
      {"GetUnorderedAccessView", [](const IRenderTexture& t) -> const void* { return t.GetUnorderedAccessView(); }},
      {"GetDepthStencilView", [](const IRenderTexture& t) -> const void* { return t.GetDepthStencilView(); }},
  };
  // Per kind, in getter order: true = answers (non-null), false = raises E_FAIL.
  const std::tuple<const char*, const IRenderTexture*, std::array<bool, 6>> kinds[] = {
      {"RenderTexture", &full, {true, true, true, true, true, true}},
      {"SourceRenderTexture", &source, {true, false, true, false, false, false}},
      {"ViewRenderTexture", &view, {false, false, true, true, true, true}},
      {"TargetViewRenderTexture", &target, {false, false, false, true, false, true}},
  };
  for (const auto& [kindName, texture, answers] : kinds) {
    for (size_t g = 0; g < std::size(getters); ++g) {
      SCOPED_TRACE(std::string(kindName) + "::" + getters[g].first);
      const void* answer = nullptr;
      // `answer` is assigned only when the getter returns, so it stays null when E_FAIL is raised.
      const HRESULT raised = RaisedBy([&] { answer = getters[g].second(*texture); });
      if (answers[g]) {
        EXPECT_EQ(raised, S_OK);
        EXPECT_NE(answer, nullptr);
      } else {
        EXPECT_EQ(raised, E_FAIL);
      }
    }
  }
}

// An owning texture's viewport spans its full size with depth 0 to 1; a target reports the
// viewport it refers to.
TEST_F(RenderTextureTest, ViewportCoversTheSizeOrFollowsTheReferencedViewport) {
  RenderTexture texture;
  ASSERT_EQ(texture.Create(device(), 640, 480, kFloat4, DXGI_FORMAT_UNKNOWN, nullptr), S_OK);
  const D3D11_VIEWPORT v = texture.GetViewport();
  EXPECT_EQ((std::array<float, 6>{v.TopLeftX, v.TopLeftY, v.Width, v.Height, v.MinDepth, v.MaxDepth}),
            (std::array<float, 6>{0, 0, 640, 480, 0, 1}));

  ComPtr<ID3D11RenderTargetView> backBufferView;
  D3D11_VIEWPORT screen{0, 0, 100, 50, 0, 1};
  // Holds the address of `screen`, so later edits to `screen` show through GetViewport.
  const TargetViewRenderTexture target(std::addressof(backBufferView), nullptr, screen);
  // A target reports zero width and height whatever its viewport says, and an empty holder yields
  // null rather than an exception.
  EXPECT_EQ(target.GetWidth(), 0u);
  EXPECT_EQ(target.GetHeight(), 0u);
  EXPECT_EQ(target.GetRenderTargetView(), nullptr);
  EXPECT_EQ(target.GetDepthStencilView(), nullptr);
  // A size change refreshes the panel's variables; the target follows them.
  screen.Width = 800;
  screen.Height = 600;
  // Filling the holder after construction is enough for the target to answer the new view.
  backBufferView = texture.GetRenderTargetView();
  EXPECT_EQ(target.GetViewport().Width, 800.0f);
  EXPECT_EQ(target.GetViewport().Height, 600.0f);
  EXPECT_EQ(target.GetRenderTargetView(), texture.GetRenderTargetView());
}

// A view returns whatever its holders contain at the moment of the call, which is what lets a pass
// swap source and destination without rebuilding the view.
TEST_F(RenderTextureTest, ViewRenderTextureReadsItsHoldersAtEachCall) {
  RenderTexture a, b;
  ASSERT_EQ(a.Create(device(), 16, 16, kFloat4, DXGI_FORMAT_UNKNOWN, nullptr), S_OK);
  ASSERT_EQ(b.Create(device(), 16, 16, kFloat4, DXGI_FORMAT_UNKNOWN, nullptr), S_OK);
  ComPtr<ID3D11ShaderResourceView> srv = a.GetShaderResourceView();
  ComPtr<ID3D11UnorderedAccessView> uav = a.GetUnorderedAccessView();
  // No render-target holder is given, and the depth holder is left out, so those getters answer
  // null.
  const ViewRenderTexture view(16, 16, std::addressof(srv), nullptr, std::addressof(uav));
  EXPECT_EQ(view.GetShaderResourceView(), a.GetShaderResourceView());
  EXPECT_EQ(view.GetUnorderedAccessView(), a.GetUnorderedAccessView());
  srv = b.GetShaderResourceView();  // the ping-pong swap of a pass
  uav = b.GetUnorderedAccessView();
  EXPECT_EQ(view.GetShaderResourceView(), b.GetShaderResourceView());
  EXPECT_EQ(view.GetUnorderedAccessView(), b.GetUnorderedAccessView());
  // Absent holders answer null.
  EXPECT_EQ(view.GetRenderTargetView(), nullptr);
  EXPECT_EQ(view.GetDepthStencilView(), nullptr);
  // The view is given no format, so it reports unknown.
  EXPECT_EQ(view.format, DXGI_FORMAT_UNKNOWN);
}

// Copies share the same device objects; Create on the original replaces only the original's
// objects while the copy keeps the old ones alive.
TEST_F(RenderTextureTest, CopiesShareTheTextureAndRecreatingTheOriginalLeavesTheCopyAlone) {
  RenderTexture original;
  ASSERT_EQ(original.Create(device(), 16, 16, kFloat4, DXGI_FORMAT_UNKNOWN, nullptr), S_OK);
  RenderTexture copy = original;
  RenderTexture assigned;
  assigned = original;
  EXPECT_EQ(copy.GetTexture(), original.GetTexture());
  EXPECT_EQ(assigned.GetUnorderedAccessView(), original.GetUnorderedAccessView());

  Fill(original, {1.0f, 2.0f, 3.0f, 4.0f});
  // Reading the copy shows the original's pass, proving both refer to a single texture.
  ExpectAll(copy.GetTexture(), {1.0f, 2.0f, 3.0f, 4.0f});

  ID3D11Texture2D* const shared = copy.GetTexture();
  ASSERT_EQ(original.Create(device(), 32, 32, kFloat4, DXGI_FORMAT_UNKNOWN, nullptr), S_OK);
  // Writes only the new 32 x 32 texture; the copy's 16 x 16 content must remain 1, 2, 3, 4.
  Fill(original, {-1.0f, -1.0f, -1.0f, -1.0f});
  EXPECT_NE(original.GetTexture(), shared);
  EXPECT_EQ(copy.GetTexture(), shared);
  EXPECT_EQ(copy.GetWidth(), 16u);
  ExpectAll(copy.GetTexture(), {1.0f, 2.0f, 3.0f, 4.0f});
}

// Moving hands over the texture, depth view and depth format, leaving the source holding no
// objects.
TEST_F(RenderTextureTest, MoveTakesTheObjectsOver) {
  RenderTexture original;
  ASSERT_EQ(original.Create(device(), 8, 8, kFloat4, DXGI_FORMAT_D24_UNORM_S8_UINT, nullptr), S_OK);
  ID3D11Texture2D* const texture = original.GetTexture();
  ID3D11DepthStencilView* const dsv = original.GetDepthStencilView();
  RenderTexture moved(std::move(original));
  EXPECT_EQ(moved.GetTexture(), texture);
  EXPECT_EQ(moved.GetDepthStencilView(), dsv);
  EXPECT_EQ(moved.depthFormat, DXGI_FORMAT_D24_UNORM_S8_UINT);
  EXPECT_EQ(original.GetTexture(), nullptr);  // NOLINT(bugprone-use-after-move): the source holds none
  EXPECT_EQ(original.GetDepthStencilView(), nullptr);
}

// The source texture honours a row pitch larger than the image and copies only the image's texels.
TEST_F(RenderTextureTest, SourceTextureHoldsThePixelsGivenWithTheirRowPitch) {
  // A 16 x 16 image with padding after each row: only the first 16 texels of a
  // row belong to the image.
  constexpr uint32_t kSize = 16, kRowFloats = (kSize + 3) * 4;
  // Padding is set to -7, a value no image texel takes, so any padding read into the texture would
  // show as a mismatch.
  std::vector<float> memory(kSize * kRowFloats, -7.0f);
  for (uint32_t y = 0; y < kSize; ++y) {
    // Each float is y * 100 plus its float index within the row: channel 3 of texel 2 in row 1 is
    // 111.
    for (uint32_t x = 0; x < kSize * 4; ++x) memory[y * kRowFloats + x] = float(y * 100 + x);
  }
  SourceRenderTexture source;
  // The pitch is in bytes: 76 floats per row times 4 bytes is 304, three texels wider than the
  // image.
  ASSERT_EQ(source.Create(device(), kSize, kSize, kFloat4, memory.data(), kRowFloats * 4), S_OK);
  EXPECT_EQ(source.depthFormat, DXGI_FORMAT_UNKNOWN);
  // A source texture is bound for shader reading only, which is why it answers no render-target or
  // unordered-access view.
  EXPECT_EQ(BindFlagsOf(source.GetTexture()), UINT{D3D11_BIND_SHADER_RESOURCE});
  const std::vector<float> texels = gputest::ReadTexture(device(), context(), source.GetTexture());
  // The readback is tightly packed, 16 texels of four floats per row, so the checks index with
  // kSize * 4.
  ASSERT_EQ(texels.size(), size_t{kSize * kSize * 4});
  for (uint32_t y = 0; y < kSize; ++y) {
    for (uint32_t x = 0; x < kSize * 4; ++x) ASSERT_EQ(texels[y * kSize * 4 + x], float(y * 100 + x));
  }
}

// Each requested view adds its own bind flag and nothing else; the texture is single mip, single
// slice and default usage.
TEST_F(RenderTextureTest, CreateTexture2DWithViewsBindsExactlyTheViewsAskedFor) {
  struct Case {
    bool rtv, srv, uav;
    UINT flags;
  };
  // 0xA8 is the OR of the three single-view flags 0x8, 0x20 and 0x80; asking for no view still
  // creates a texture with no binding.
  const Case cases[] = {
      {false, true, false, 0x8}, {true, false, false, 0x20}, {false, false, true, 0x80},
      {true, true, true, 0xA8},  {false, false, false, 0x0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "rtv " << c.rtv << " srv " << c.srv << " uav " << c.uav);
    ComPtr<ID3D11Texture2D> texture;
    ComPtr<ID3D11RenderTargetView> rtv;
    ComPtr<ID3D11ShaderResourceView> srv;
    ComPtr<ID3D11UnorderedAccessView> uav;
    ASSERT_EQ(Lumivex::CreateTexture2DWithViews(
                  device(), 16, 16, kFloat4, nullptr, texture.GetAddressOf(), c.rtv ? rtv.GetAddressOf() : nullptr,
                  c.srv ? srv.GetAddressOf() : nullptr, c.uav ? uav.GetAddressOf() : nullptr),
              S_OK);
    D3D11_TEXTURE2D_DESC desc{};
    texture->GetDesc(&desc);
    EXPECT_EQ(desc.BindFlags, c.flags);
    EXPECT_EQ(desc.MipLevels, 1u);
    EXPECT_EQ(desc.ArraySize, 1u);
    EXPECT_EQ(desc.Usage, D3D11_USAGE_DEFAULT);
    EXPECT_EQ(rtv != nullptr, c.rtv);
    EXPECT_EQ(srv != nullptr, c.srv);
    EXPECT_EQ(uav != nullptr, c.uav);
  }
}

// Lists bind from slot zero in order, and every helper returns E_POINTER for a null context.
TEST_F(RenderTextureTest, BindingHelpersBindListsFromSlotZeroAndRefuseANullContext) {
  RenderTexture a, b;
  ASSERT_EQ(a.Create(device(), 4, 4, kFloat4, DXGI_FORMAT_UNKNOWN, nullptr), S_OK);
  ASSERT_EQ(b.Create(device(), 4, 4, kFloat4, DXGI_FORMAT_UNKNOWN, nullptr), S_OK);
  ID3D11DeviceContext* const context = this->context();

  // The pixel-stage list is the one PSGetShaderResources reads back below.
  ASSERT_EQ(Lumivex::SetShaderResources(context, {}, {}, {a.GetShaderResourceView(), b.GetShaderResourceView()}), S_OK);
  ComPtr<ID3D11ShaderResourceView> bound[3];
  context->PSGetShaderResources(0, 3, bound[0].GetAddressOf());
  EXPECT_EQ(bound[0].Get(), a.GetShaderResourceView());
  EXPECT_EQ(bound[1].Get(), b.GetShaderResourceView());
  // Slot 2 stays empty, showing that only as many slots as the list holds are written.
  EXPECT_EQ(bound[2].Get(), nullptr);
  // Releases the references the Get calls added before slots are queried again.
  for (auto& view : bound) view.Reset();

  // An empty list leaves the stage as it was; a list of nulls unbinds.
  ASSERT_EQ(Lumivex::SetShaderResources(context, {}, {}, {}), S_OK);
  context->PSGetShaderResources(0, 1, bound[0].GetAddressOf());
  EXPECT_EQ(bound[0].Get(), a.GetShaderResourceView());
  bound[0].Reset();
  // Null entries clear the slots they cover.
  ASSERT_EQ(Lumivex::SetShaderResources(context, {}, {}, {nullptr, nullptr}), S_OK);
  context->PSGetShaderResources(0, 1, bound[0].GetAddressOf());
  EXPECT_EQ(bound[0].Get(), nullptr);

  // The compute helper binds the unordered-access list and the shader-resource list, each from
  // slot zero.
  ASSERT_EQ(Lumivex::SetComputeStage(context, nullptr, {}, {a.GetUnorderedAccessView()}, {b.GetShaderResourceView()}),
            S_OK);
  ComPtr<ID3D11UnorderedAccessView> uav;
  context->CSGetUnorderedAccessViews(0, 1, uav.GetAddressOf());
  EXPECT_EQ(uav.Get(), a.GetUnorderedAccessView());
  ComPtr<ID3D11ShaderResourceView> csSrv;
  context->CSGetShaderResources(0, 1, csSrv.GetAddressOf());
  EXPECT_EQ(csSrv.Get(), b.GetShaderResourceView());
  // Unbinds both textures so they are not left bound to the compute stage.
  ASSERT_EQ(Lumivex::SetComputeStage(context, nullptr, {}, {nullptr}, {nullptr}), S_OK);

  EXPECT_EQ(Lumivex::SetShaders(nullptr, nullptr, nullptr, nullptr), E_POINTER);
  EXPECT_EQ(Lumivex::SetConstantBuffers(nullptr, {}, {}, {}), E_POINTER);
  EXPECT_EQ(Lumivex::SetSamplers(nullptr, {}, {}, {}), E_POINTER);
  EXPECT_EQ(Lumivex::SetShaderResources(nullptr, {}, {}, {}), E_POINTER);
  EXPECT_EQ(Lumivex::SetComputeStage(nullptr, nullptr, {}, {}, {}), E_POINTER);
}

// Creation runs on the device from eight threads at once; each thread writes only its own vectors,
// so no locking is needed.
TEST_F(RenderTextureTest, TexturesCanBeCreatedFromSeveralThreadsAtOnce) {
  constexpr int kThreads = 8, kPerThread = 12;
  std::vector<std::vector<RenderTexture>> made(kThreads);
  std::vector<std::vector<HRESULT>> results(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        RenderTexture texture;
        // Sizes 16 + t by 16 + i make every texture identifiable by its description, and depth
        // buffers alternate with i.
        results[t].push_back(texture.Create(device(), 16 + t, 16 + i, kFloat4,
                                            i % 2 ? DXGI_FORMAT_D24_UNORM_S8_UINT : DXGI_FORMAT_UNKNOWN, nullptr));
        // The kept copies keep every texture alive, so no pointer can be reused and the
        // distinctness count stays meaningful.
        made[t].push_back(texture);
      }
    });
  }
  // The context is used only after all threads have joined, since Fill and readback go through the
  // one immediate context.
  for (std::thread& thread : threads) thread.join();
  std::set<ID3D11Texture2D*> distinct;
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kPerThread; ++i) {
      ASSERT_EQ(results[t][i], S_OK) << "thread " << t << " texture " << i;
      D3D11_TEXTURE2D_DESC desc{};
      made[t][i].GetTexture()->GetDesc(&desc);
      EXPECT_EQ(desc.Width, UINT(16 + t));
      EXPECT_EQ(desc.Height, UINT(16 + i));
      distinct.insert(made[t][i].GetTexture());
    }
  }
  // Eight threads times twelve textures must give 96 different texture objects.
  EXPECT_EQ(distinct.size(), size_t{kThreads * kPerThread});
  // Each texture works: a pass on one of every thread's writes what it says.
  for (int t = 0; t < kThreads; ++t) {
    Fill(made[t][0], {float(t), 0.0f, 1.0f, 0.0f});
    ExpectAll(made[t][0].GetTexture(), {float(t), 0.0f, 1.0f, 0.0f});
  }
}

}  // namespace
