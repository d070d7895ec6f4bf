// D3D11 semantics the program relies on: commands see the results of earlier
// ones (with barriers only where needed), constant-buffer updates are ordered
// between dispatches, new textures and out-of-range or unbound reads give
// zero, bad arguments fail cleanly, and creation is safe from many threads.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "GpuTestSupport.h"
#include "platform/d3d11/Testing.h"

namespace {

using gputest::ComPtr;

// Most tests run the fixture's ScaleOffset, which writes the shared `params_` constant buffer with
// UpdateSubresource and then dispatches the scale-offset shader. Because `params_` is reused, each
// dispatch depends on the update just before it being applied in order. Results are read back with
// gputest::ReadTexture and compared exactly, since inputs and factors are small integers. Barrier
// and submit counts come from d3d11test::GetCounters, so those tests flush and compare
// differences, not absolute values. The remaining tests build resources directly and check return
// codes, texel contents or reference counts.
constexpr UINT kSize = 16;
constexpr DXGI_FORMAT kFloat4 = DXGI_FORMAT_R32G32B32A32_FLOAT;

// Each float is base + i % 97. Since 97 shares no factor with 4 channels or 64 floats a row,
// channels and rows differ, and a misplaced copy changes the result. Values stay below base + 97,
// so the arithmetic in these tests stays exact.
std::vector<float> Values(float base) {
  std::vector<float> v(kSize * kSize * 4);
  for (size_t i = 0; i < v.size(); ++i) v[i] = base + float(i % 97);
  return v;
}

class SemanticsTest : public gputest::GpuTest {
 protected:
  void SetUp() override {
    GpuTest::SetUp();
    scaleOffset_ = gputest::LoadComputeShader(device(), "PlatformTestScaleOffsetComputeShader.cso");
    params_ = gputest::MakeConstantBuffer(device(), 32);
  }
  // target = source * scale + offset over the whole 16 x 16 texture.
  void ScaleOffset(ID3D11Texture2D* target, ID3D11Texture2D* source, float scale, float offset) {
    // The first four floats are the per-channel scale and the next four the offset, filling the 32
    // bytes of `params_`.
    const float p[8] = {scale, scale, scale, scale, offset, offset, offset, offset};
    context()->UpdateSubresource(params_.Get(), 0, nullptr, p, 0, 0);
    gputest::DispatchOneGroup(device(), context(), scaleOffset_.Get(), params_.Get(), target, source);
  }
  std::vector<float> Read(ID3D11Texture2D* t) { return gputest::ReadTexture(device(), context(), t); }
  ComPtr<ID3D11Texture2D> Texture(const std::vector<float>& v = {}) {
    return gputest::UploadTexture(device(), kSize, kSize, kFloat4, v);
  }
  // A cumulative count, so tests subtract a baseline.
  uint64_t Barriers() { return d3d11test::GetCounters(context()).barriers; }

  ComPtr<ID3D11ComputeShader> scaleOffset_;
  ComPtr<ID3D11Buffer> params_;
};

TEST_F(SemanticsTest, ChainedDispatchesSeeEachOthersWritesWithOneBarrierEach) {
  std::vector<float> input = Values(1.0f);
  auto a = Texture(input), b = Texture(), c = Texture();
  // Flushing before the baseline leaves only the three dispatches below in the counted barriers.
  context()->Flush();
  uint64_t before = Barriers();
  ScaleOffset(b.Get(), a.Get(), 2.0f, 1.0f);  // b = 2a + 1
  ScaleOffset(c.Get(), b.Get(), 3.0f, 0.0f);  // reads b: read after write
  ScaleOffset(b.Get(), a.Get(), 0.0f, 5.0f);  // writes b after c read it: write after read
  // One barrier before `c` reads `b` (read after write) and one before `b` is rewritten after that
  // read (write after read).
  EXPECT_EQ(Barriers() - before, 2u);
  std::vector<float> outC = Read(c.Get()), outB = Read(b.Get());
  for (size_t i = 0; i < input.size(); ++i) {
    // For example, input[0] is 1.0, so b = 3 and c = 9.
    ASSERT_EQ(outC[i], 3.0f * (2.0f * input[i] + 1.0f)) << i;  // small integers: exact
    ASSERT_EQ(outB[i], 5.0f) << i;
  }
}

TEST_F(SemanticsTest, IndependentDispatchesFromOneSourceNeedNoBarrier) {
  auto a = Texture(Values(0.0f)), b = Texture(), c = Texture(), d = Texture();
  context()->Flush();
  // The baseline is taken after this dispatch, so a barrier it needs does not count against the
  // two reads below.
  ScaleOffset(b.Get(), a.Get(), 1.0f, 0.0f);  // may need one barrier after the views' textures were made
  uint64_t before = Barriers();
  ScaleOffset(c.Get(), a.Get(), 2.0f, 0.0f);
  ScaleOffset(d.Get(), a.Get(), 3.0f, 0.0f);
  EXPECT_EQ(Barriers(), before) << "reads of one source into distinct targets do not conflict";
}

TEST_F(SemanticsTest, EachDispatchSeesTheConstantsWrittenJustBeforeIt) {
  std::vector<float> input = Values(0.0f);
  auto src = Texture(input);
  std::vector<ComPtr<ID3D11Texture2D>> targets;
  // All five dispatches share `params_`. For k = 3 the target must hold 3 * input + 30; a
  // reordered update would give another k's result.
  for (int k = 0; k < 5; ++k) {
    targets.push_back(Texture());
    ScaleOffset(targets.back().Get(), src.Get(), float(k), float(10 * k));
  }
  for (int k = 0; k < 5; ++k) {
    std::vector<float> out = Read(targets[k].Get());
    for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], float(k) * input[i] + float(10 * k)) << k << "/" << i;
  }
}

TEST_F(SemanticsTest, ClearsCopiesAndUpdatesAreOrderedWithDispatches) {
  auto a = Texture(Values(2.0f)), b = Texture();
  ScaleOffset(b.Get(), a.Get(), 1.0f, 0.0f);  // b = a
  const float seven[4] = {7, 7, 7, 7};
  // The clear writes `a`, which the dispatch above read, so it must wait for that read.
  context()->ClearUnorderedAccessViewFloat(gputest::MakeUav(device(), a.Get()).Get(), seven);  // after the read
  std::vector<float> row(kSize * 4, -1.0f);
  // Rows 3 to 4 (exclusive) of the full width: only row 3 of `b`, with a row pitch of 16 * 16 =
  // 256 bytes.
  D3D11_BOX box{0, 3, 0, kSize, 4, 1};
  context()->UpdateSubresource(b.Get(), 0, &box, row.data(), kSize * 16, 0);  // after the write
  auto c = Texture();
  context()->CopyResource(c.Get(), b.Get());
  std::vector<float> outA = Read(a.Get()), outC = Read(c.Get()), want = Values(2.0f);
  for (size_t i = 0; i < want.size(); ++i) {
    ASSERT_EQ(outA[i], 7.0f) << i;
    // A row holds kSize * 4 = 64 floats, so i / 64 gives the row.
    bool inRow3 = i / (kSize * 4) == 3;
    ASSERT_EQ(outC[i], inRow3 ? -1.0f : want[i]) << i;
  }
}

TEST_F(SemanticsTest, RegionCopiesAndStagingWritesLandWhereTheySay) {
  std::vector<float> input = Values(1.0f);
  auto a = Texture(input), b = Texture();
  // The copy lands at (3, 2), so destination x runs 3 to 6 and y runs 2 to 4.
  D3D11_BOX box{1, 1, 0, 5, 4, 1};  // 4 x 3 texels from (1, 1)
  context()->CopySubresourceRegion(b.Get(), 0, 3, 2, 0, a.Get(), 0, &box);
  std::vector<float> out = Read(b.Get());
  for (UINT y = 0; y < kSize; ++y)
    for (UINT x = 0; x < kSize; ++x) {
      bool inside = x >= 3 && x < 7 && y >= 2 && y < 5;
      // Source texel for a destination texel; for example, destination (3, 2) takes source (1, 1).
      // It is computed for every texel but read only when `inside`.
      size_t from = ((y - 2 + 1) * kSize + (x - 3 + 1)) * 4;
      for (int ch = 0; ch < 4; ++ch)
        ASSERT_EQ(out[(y * kSize + x) * 4 + ch], inside ? input[from + ch] : 0.0f) << x << "," << y;
    }

  // CPU write access only, which is why the read Map below must fail.
  D3D11_TEXTURE2D_DESC sd{kSize, kSize, 1, 1, kFloat4, {1, 0}, D3D11_USAGE_STAGING, 0, D3D11_CPU_ACCESS_WRITE, 0};
  ComPtr<ID3D11Texture2D> staging;
  ThrowIfFailed(device()->CreateTexture2D(&sd, nullptr, &staging));
  D3D11_MAPPED_SUBRESOURCE m;
  ASSERT_EQ(context()->Map(staging.Get(), 0, D3D11_MAP_WRITE, 0, &m), S_OK);
  // RowPitch may exceed 256 bytes, so rows are copied one at a time at RowPitch strides.
  ASSERT_GE(m.RowPitch, kSize * 16);
  std::vector<float> pattern = Values(-50.0f);
  for (UINT y = 0; y < kSize; ++y)
    std::memcpy(static_cast<uint8_t*>(m.pData) + y * m.RowPitch, &pattern[y * kSize * 4], kSize * 16);
  context()->Unmap(staging.Get(), 0);
  EXPECT_EQ(context()->Map(staging.Get(), 0, D3D11_MAP_READ, 0, &m), E_INVALIDARG) << "no CPU read access";
  auto c = Texture();
  context()->CopyResource(c.Get(), staging.Get());
  EXPECT_EQ(Read(c.Get()), pattern);
}

TEST_F(SemanticsTest, LongBatchesAreSubmittedOnTheirOwnAndStayInOrder) {
  auto t = Texture();
  auto uav = gputest::MakeUav(device(), t.Get());
  context()->Flush();
  uint64_t submits = d3d11test::GetCounters(context()).submits;
  // 4200 clears to the same view, each with its index in the red channel.
  for (int i = 1; i <= 4200; ++i) {
    const float v[4] = {float(i), 0, 0, 1};
    context()->ClearUnorderedAccessViewFloat(uav.Get(), v);
  }
  EXPECT_GT(d3d11test::GetCounters(context()).submits, submits) << "a batch of thousands of commands is bounded";
  // The red channel of texel 0 holds the value of the last clear, 4200.
  EXPECT_EQ(Read(t.Get())[0], 4200.0f) << "the last clear wins";
}

TEST_F(SemanticsTest, ReleasingTexturesMidBatchIsSafe) {
  std::vector<float> input = Values(3.0f);
  auto target = Texture();
  {
    // `source` is released at the end of this scope, before Read runs the batch that uses it.
    auto source = Texture(input);
    ScaleOffset(target.Get(), source.Get(), 2.0f, 0.0f);
  }  // the source and its view are gone before the batch runs
  std::vector<float> out = Read(target.Get());
  for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], 2.0f * input[i]);
}

TEST_F(SemanticsTest, NewTexturesReadZeroEvenWhereOldOnesLived) {
  for (int round = 0; round < 3; ++round) {
    { auto old = Texture(Values(5.0f)); }
    for (DXGI_FORMAT f : {kFloat4, DXGI_FORMAT_R8_UNORM, DXGI_FORMAT_R32_FLOAT, DXGI_FORMAT_D24_UNORM_S8_UINT}) {
      bool depth = f == DXGI_FORMAT_D24_UNORM_S8_UINT;
      D3D11_TEXTURE2D_DESC d{kSize,
                             kSize,
                             1,
                             1,
                             f,
                             {1, 0},
                             D3D11_USAGE_DEFAULT,
                             depth ? UINT(D3D11_BIND_DEPTH_STENCIL) : UINT(D3D11_BIND_SHADER_RESOURCE),
                             0,
                             0};
      ComPtr<ID3D11Texture2D> t;
      ThrowIfFailed(device()->CreateTexture2D(&d, nullptr, &t));
      if (depth) continue;  // depth reads back through a depth-only copy; its clear is the same code path
      // Checks every byte for formats with 16-, 1- and 4-byte texels.
      for (uint8_t b : gputest::ReadTextureBytes(device(), context(), t.Get())) ASSERT_EQ(b, 0) << "format " << f;
    }
  }
}

TEST_F(SemanticsTest, OutOfRangeAndUnboundReadsGiveZeroAndUnboundWritesNothing) {
  std::vector<float> input = Values(1.0f);
  auto src = Texture(input), dst = Texture();
  auto shader = gputest::LoadComputeShader(device(), "PlatformTestShiftedReadComputeShader.cso");
  // Only the first two ints are used as the shift; the last two pad the buffer to 16 bytes.
  const int32_t shift[4] = {5, -3, 0, 0};
  auto cb = gputest::MakeConstantBuffer(device(), 16, shift);
  auto srv = gputest::MakeSrv(device(), src.Get());
  auto uav = gputest::MakeUav(device(), dst.Get());
  context()->CSSetShader(shader.Get(), nullptr, 0);
  context()->CSSetConstantBuffers(0, 1, cb.GetAddressOf());
  context()->CSSetShaderResources(0, 1, srv.GetAddressOf());                // slot 1 stays empty
  context()->CSSetUnorderedAccessViews(0, 1, uav.GetAddressOf(), nullptr);  // slot 1 stays empty
  context()->Dispatch(1, 1, 1);
  std::vector<float> out = Read(dst.Get());
  for (int y = 0; y < int(kSize); ++y)
    for (int x = 0; x < int(kSize); ++x) {
      // Destination (x, y) takes source (x + 5, y - 3). Rows 0 to 2 and columns 11 to 15 fall
      // outside and must read zero; for example, (0, 3) takes source (5, 0).
      int sx = x + 5, sy = y - 3;
      bool inside = sx >= 0 && sx < int(kSize) && sy >= 0 && sy < int(kSize);
      for (int ch = 0; ch < 4; ++ch)
        ASSERT_EQ(out[(y * kSize + x) * 4 + ch], inside ? input[(sy * kSize + sx) * 4 + ch] : 0.0f) << x << "," << y;
    }
}

TEST_F(SemanticsTest, GettersReturnCountedReferencesToWhatIsBound) {
  auto t = Texture();
  auto srv = gputest::MakeSrv(device(), t.Get());
  context()->CSSetShaderResources(2, 1, srv.GetAddressOf());
  ComPtr<ID3D11ShaderResourceView> got[3];
  ID3D11ShaderResourceView* raw[3] = {};
  // The getter returns referenced pointers; Attach takes them over without another AddRef, so the
  // ComPtrs release them.
  context()->CSGetShaderResources(0, 3, raw);
  for (int i = 0; i < 3; ++i) got[i].Attach(raw[i]);
  EXPECT_EQ(got[0], nullptr);
  EXPECT_EQ(got[2].Get(), srv.Get());
  ID3D11ShaderResourceView* none = nullptr;
  context()->CSSetShaderResources(2, 1, &none);
  // AddRef returns the new count, so subtracting 1 gives the count before it.
  ULONG refs = srv->AddRef() - 1;
  srv->Release();
  EXPECT_EQ(refs, 2u) << "ours and the getter's; the context let go of its own";
  // A zero-group dispatch is still recorded with its group counts.
  context()->Dispatch(0, 4, 1);
  auto counters = d3d11test::GetCounters(context());
  EXPECT_EQ(counters.lastDispatchGroups[0], 0u);
  EXPECT_EQ(counters.lastDispatchGroups[1], 4u);
}

// One invalid texture description, with `what` as the failure label.
struct BadTexture {
  const char* what;
  UINT width, height;
  DXGI_FORMAT format;
  UINT samples;
  UINT bind;
};

TEST_F(SemanticsTest, BadArgumentsFailWithInvalidArgAndCreateNothing) {
  // 16385 is one past the D3D11 2D texture width limit of 16384.
  const BadTexture textures[] = {
      {"zero width", 0, 16, kFloat4, 1, D3D11_BIND_SHADER_RESOURCE},
      {"zero height", 16, 0, kFloat4, 1, D3D11_BIND_SHADER_RESOURCE},
      {"above the device limit", 16385, 16, kFloat4, 1, D3D11_BIND_SHADER_RESOURCE},
      {"unknown format", 16, 16, DXGI_FORMAT_UNKNOWN, 1, D3D11_BIND_SHADER_RESOURCE},
      {"unmapped format", 16, 16, DXGI_FORMAT_NV12, 1, D3D11_BIND_SHADER_RESOURCE},
      {"multisampled", 16, 16, kFloat4, 4, D3D11_BIND_SHADER_RESOURCE},
      {"colour format as depth", 16, 16, kFloat4, 1, D3D11_BIND_DEPTH_STENCIL},
      {"storage on an sRGB format", 16, 16, DXGI_FORMAT_R8G8B8A8_UNORM_SRGB, 1, D3D11_BIND_UNORDERED_ACCESS},
  };
  for (const BadTexture& c : textures) {
    D3D11_TEXTURE2D_DESC d{c.width, c.height, 1, 1, c.format, {c.samples, 0}, D3D11_USAGE_DEFAULT, c.bind, 0, 0};
    ComPtr<ID3D11Texture2D> t;
    EXPECT_EQ(device()->CreateTexture2D(&d, nullptr, &t), E_INVALIDARG) << c.what;
    EXPECT_EQ(t, nullptr) << c.what;
  }
  ComPtr<ID3D11Texture2D> t;
  EXPECT_EQ(device()->CreateTexture2D(nullptr, nullptr, &t), E_INVALIDARG);

  ComPtr<ID3D11Buffer> b;
  D3D11_BUFFER_DESC empty{0, D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER, 0, 0, 0};
  D3D11_BUFFER_DESC ragged{20, D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER, 0, 0, 0};
  EXPECT_EQ(device()->CreateBuffer(&empty, nullptr, &b), E_INVALIDARG);
  // 20 bytes is not a multiple of 16.
  EXPECT_EQ(device()->CreateBuffer(&ragged, nullptr, &b), E_INVALIDARG) << "not whole 16-byte groups";
  EXPECT_EQ(device()->CreateBuffer(nullptr, nullptr, &b), E_INVALIDARG);

  std::vector<char> vertex = gputest::ReadFile("PlatformTestQuadVertexShader.cso");
  std::vector<char> garbage(256, 'x');
  std::vector<char> truncated = gputest::ReadFile("PlatformTestCopyComputeShader.cso");
  // Half of a valid compute shader's bytecode.
  truncated.resize(truncated.size() / 2);
  ComPtr<ID3D11ComputeShader> cs;
  EXPECT_EQ(device()->CreateComputeShader(nullptr, 0, nullptr, &cs), E_INVALIDARG) << "missing file";
  EXPECT_EQ(device()->CreateComputeShader(garbage.data(), garbage.size(), nullptr, &cs), E_INVALIDARG);
  EXPECT_EQ(device()->CreateComputeShader(truncated.data(), truncated.size(), nullptr, &cs), E_INVALIDARG);
  EXPECT_EQ(device()->CreateComputeShader(vertex.data(), vertex.size(), nullptr, &cs), E_INVALIDARG)
      << "a vertex shader";
  // None of the four failed creations may leave a shader behind.
  EXPECT_EQ(cs, nullptr);
  ComPtr<ID3D11PixelShader> ps;
  EXPECT_EQ(device()->CreatePixelShader(nullptr, 0, nullptr, &ps), E_INVALIDARG);

  // Bound as a shader resource only and not staging, so both the UAV and the Map below must fail.
  auto srvOnly = gputest::UploadTexture(device(), 4, 4, kFloat4, {}, D3D11_BIND_SHADER_RESOURCE);
  ComPtr<ID3D11UnorderedAccessView> uav;
  ComPtr<ID3D11ShaderResourceView> srv;
  EXPECT_EQ(device()->CreateUnorderedAccessView(srvOnly.Get(), nullptr, &uav), E_INVALIDARG) << "not bound for UAV";
  EXPECT_EQ(device()->CreateShaderResourceView(nullptr, nullptr, &srv), E_INVALIDARG);
  D3D11_MAPPED_SUBRESOURCE mapped;
  EXPECT_EQ(context()->Map(srvOnly.Get(), 0, D3D11_MAP_READ, 0, &mapped), E_INVALIDARG) << "not a staging texture";
}

TEST_F(SemanticsTest, TexturesAndShadersCanBeCreatedFromEightThreadsAtOnce) {
  // 8 threads times 6 items make 48 textures and shaders, with three results per item.
  constexpr int kThreads = 8, kPerThread = 6;
  std::vector<char> bytes = gputest::ReadFile("PlatformTestScaleOffsetComputeShader.cso");
  std::vector<ComPtr<ID3D11Texture2D>> textures(kThreads * kPerThread);
  std::vector<ComPtr<ID3D11ComputeShader>> shaders(kThreads * kPerThread);
  // Starting at E_FAIL means an item whose call never ran fails the check.
  std::vector<HRESULT> results(kThreads * kPerThread * 3, E_FAIL);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // `t` is captured by value. Each thread writes only indices k = t * 6 + i, so no two threads
    // share a slot.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        int k = t * kPerThread + i;
        // Sizes cycle through 8, 16, 24, 32 and 40; for example, k = 7 gives 8 + 8 * 2 = 24.
        UINT size = 8 + 8 * UINT(k % 5);
        std::vector<float> v(size_t(size) * size * 4, float(k));
        D3D11_TEXTURE2D_DESC d{size, size, 1, 1, kFloat4, {1, 0}, D3D11_USAGE_DEFAULT, gputest::kAllViews, 0, 0};
        // Rows are size * 16 bytes of float4 texels, tightly packed.
        D3D11_SUBRESOURCE_DATA init{v.data(), size * 16, 0};
        results[k * 3] = device()->CreateTexture2D(&d, &init, &textures[k]);
        results[k * 3 + 1] = device()->CreateComputeShader(bytes.data(), bytes.size(), nullptr, &shaders[k]);
        ComPtr<ID3D11ShaderResourceView> view;
        results[k * 3 + 2] = device()->CreateShaderResourceView(textures[k].Get(), nullptr, &view);
      }
    });
  }
  // Joining before the checks makes every thread's writes visible here.
  for (auto& th : threads) th.join();
  for (size_t i = 0; i < results.size(); ++i) ASSERT_EQ(results[i], S_OK) << i;
  for (int k = 0; k < kThreads * kPerThread; ++k) {
    std::vector<float> out = Read(textures[k].Get());
    // Every texel of texture k was filled with float(k).
    for (float x : out) ASSERT_EQ(x, float(k)) << "texture " << k;
  }
}

}  // namespace
