// Memory of released textures and buffers is handed to the next creation of
// the same size: the new object still reads zero wherever its first command
// does not write, whatever that command is; kept memory never adds to what a
// fresh creation needs, and Trim and device loss free it.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <memory>
#include <ostream>
#include <vector>

#include "GpuTestSupport.h"
#include "LayerMessages.h"
#include "platform/d3d11/Testing.h"

namespace {

using gputest::ComPtr;

constexpr UINT kSide = 256;  // 1 MiB of floats: large enough to be kept
constexpr DXGI_FORMAT kFloat4 = DXGI_FORMAT_R32G32B32A32_FLOAT;
constexpr int32_t kDeviceLost = -4;  // VK_ERROR_DEVICE_LOST

std::vector<float> Stale(UINT side) { return std::vector<float>(size_t(side) * side * 4, 5.0f); }

class MemoryReuseTest : public ::testing::Test {
 public:
  ID3D11Device* device() const { return gpu_.device.Get(); }
  ID3D11DeviceContext* context() const { return gpu_.context.Get(); }
  d3d11test::MemoryCounters Memory() const { return d3d11test::GetMemoryCounters(device()); }
  // A texture of stale texels, used and released: its memory is then kept.
  void LeaveStaleMemory(UINT side) {
    auto old = gputest::UploadTexture(device(), side, side, kFloat4, Stale(side));
    gputest::ReadTexture(device(), context(), old.Get());
  }
  // target = source * scale + offset over the top-left 16 x 16 texels.
  void ScaleOffset(ID3D11Texture2D* target, ID3D11Texture2D* source, float scale, float offset) {
    auto shader = gputest::LoadComputeShader(device(), "PlatformTestScaleOffsetComputeShader.cso");
    const float p[8] = {scale, scale, scale, scale, offset, offset, offset, offset};
    auto params = gputest::MakeConstantBuffer(device(), 32, p);
    gputest::DispatchOneGroup(device(), context(), shader.Get(), params.Get(), target, source);
  }

 private:
  gputest::GpuDevice gpu_ = gputest::CreateDevice();  // kept memory is per device
};

struct FirstUse {
  const char* name;
  // Runs the first command on `fresh` and returns the texels expected of it
  // afterwards (in the fresh texture, or in the one the command wrote).
  std::vector<float> (*run)(MemoryReuseTest& test, ID3D11Texture2D* fresh, ComPtr<ID3D11Texture2D>* written);
};

bool InCorner(size_t floatIndex, UINT side, UINT corner) {
  const size_t texel = floatIndex / 4;
  return texel % side < corner && texel / side < corner;
}

class FirstUseOfReusedMemory : public MemoryReuseTest, public ::testing::WithParamInterface<FirstUse> {};

TEST_P(FirstUseOfReusedMemory, SeesZeroWhereItDoesNotWrite) {
  LeaveStaleMemory(kSide);
  const uint64_t kept = Memory().keptBytes;
  ASSERT_GT(kept, 0u);
  auto fresh = gputest::UploadTexture(device(), kSide, kSide, kFloat4, {});
  ASSERT_LT(Memory().keptBytes, kept) << "the new texture should take the released memory";
  ComPtr<ID3D11Texture2D> written = fresh;
  const std::vector<float> expected = GetParam().run(*this, fresh.Get(), std::addressof(written));
  const std::vector<float> read = gputest::ReadTexture(device(), context(), written.Get());
  ASSERT_EQ(read.size(), expected.size());
  for (size_t i = 0; i < read.size(); ++i) ASSERT_EQ(read[i], expected[i]) << "float " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Layer, FirstUseOfReusedMemory,
    ::testing::Values(FirstUse{"ReadBack",
                               [](MemoryReuseTest&, ID3D11Texture2D*, ComPtr<ID3D11Texture2D>*) {
                                 return std::vector<float>(size_t(kSide) * kSide * 4, 0.0f);
                               }},
                      // The zeroing goes before a command that reads the texture...
                      FirstUse{"ReadByADispatch",
                               [](MemoryReuseTest& test, ID3D11Texture2D* fresh, ComPtr<ID3D11Texture2D>* written) {
                                 std::vector<float> ones(size_t(kSide) * kSide * 4, 1.0f);
                                 *written = gputest::UploadTexture(test.device(), kSide, kSide, kFloat4, ones);
                                 test.ScaleOffset(written->Get(), fresh, 2.0f, 7.0f);
                                 for (size_t i = 0; i < ones.size(); ++i)
                                   ones[i] = InCorner(i, kSide, 16) ? 7.0f : 1.0f;
                                 return ones;
                               }},
                      // ...and before one that writes part of it.
                      FirstUse{"PartlyWrittenByADispatch",
                               [](MemoryReuseTest& test, ID3D11Texture2D* fresh, ComPtr<ID3D11Texture2D>*) {
                                 std::vector<float> threes(size_t(kSide) * kSide * 4, 3.0f);
                                 auto source = gputest::UploadTexture(test.device(), kSide, kSide, kFloat4, threes);
                                 test.ScaleOffset(fresh, source.Get(), 2.0f, 0.0f);
                                 for (size_t i = 0; i < threes.size(); ++i)
                                   threes[i] = InCorner(i, kSide, 16) ? 6.0f : 0.0f;
                                 return threes;
                               }},
                      FirstUse{"PartlyUpdated",
                               [](MemoryReuseTest& test, ID3D11Texture2D* fresh, ComPtr<ID3D11Texture2D>*) {
                                 const std::vector<float> nines(8 * 8 * 4, 9.0f);
                                 const D3D11_BOX box{0, 0, 0, 8, 8, 1};
                                 test.context()->UpdateSubresource(fresh, 0, &box, nines.data(), 8 * 16, 0);
                                 std::vector<float> expected(size_t(kSide) * kSide * 4);
                                 for (size_t i = 0; i < expected.size(); ++i)
                                   expected[i] = InCorner(i, kSide, 8) ? 9.0f : 0.0f;
                                 return expected;
                               }}),
    [](const ::testing::TestParamInfo<FirstUse>& info) { return info.param.name; });

// A texture released while the batch being recorded still uses it gives its
// memory to the next creation without data, which the context zeroes after
// every earlier command: what those commands read and wrote stays theirs.
// Held by a view, or asked for with data (uploaded at once, ahead of the
// batch), a creation gets memory of its own.
struct ReleasedInABatch {
  const char* name;
  bool keepView;
  bool withData;
  bool taken;
};

class TextureReleasedInABatch : public MemoryReuseTest, public ::testing::WithParamInterface<ReleasedInABatch> {};

TEST_P(TextureReleasedInABatch, GivesItsMemoryOnlyWhenNothingButTheBatchHoldsIt) {
  const ReleasedInABatch& c = GetParam();
  const std::vector<float> threes(size_t(kSide) * kSide * 4, 3.0f);
  auto source = gputest::UploadTexture(device(), kSide, kSide, kFloat4, threes);
  auto read = gputest::UploadTexture(device(), kSide, kSide, kFloat4, std::vector<float>(threes.size(), 1.0f));
  ComPtr<ID3D11ShaderResourceView> view;
  {
    // Nothing here reads back, so every command stays in the batch being recorded.
    auto released = gputest::UploadTexture(device(), kSide, kSide, kFloat4, {});
    ScaleOffset(released.Get(), source.Get(), 2.0f, 0.0f);  // 6 in the corner
    ScaleOffset(read.Get(), released.Get(), 1.0f, 1.0f);    // 7 in the corner, from it
    if (c.keepView) view = gputest::MakeSrv(device(), released.Get());
  }
  ASSERT_EQ(Memory().keptBytes, 0u);
  const uint64_t live = Memory().liveBytes;
  auto fresh = gputest::UploadTexture(device(), kSide, kSide, kFloat4,
                                      c.withData ? std::vector<float>(threes.size(), 0.0f) : std::vector<float>{});
  EXPECT_EQ(Memory().liveBytes == live, c.taken) << "live bytes " << live << " then " << Memory().liveBytes;
  ScaleOffset(fresh.Get(), source.Get(), 4.0f, 0.0f);  // 12 in the corner, 0 elsewhere

  std::vector<float> expectedRead(threes.size()), expectedFresh(threes.size());
  for (size_t i = 0; i < threes.size(); ++i) {
    expectedRead[i] = InCorner(i, kSide, 16) ? 7.0f : 1.0f;
    expectedFresh[i] = InCorner(i, kSide, 16) ? 12.0f : 0.0f;
  }
  EXPECT_EQ(gputest::ReadTexture(device(), context(), read.Get()), expectedRead);
  EXPECT_EQ(gputest::ReadTexture(device(), context(), fresh.Get()), expectedFresh);
  if (c.keepView) {
    ComPtr<ID3D11Resource> resource;
    view->GetResource(&resource);
    ComPtr<ID3D11Texture2D> kept;
    ThrowIfFailed(resource.As(&kept));
    const std::vector<float> texels = gputest::ReadTexture(device(), context(), kept.Get());
    for (size_t i = 0; i < texels.size(); ++i)
      ASSERT_EQ(texels[i], InCorner(i, kSide, 16) ? 6.0f : 0.0f) << "float " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Layer, TextureReleasedInABatch,
                         ::testing::Values(ReleasedInABatch{"Released", false, false, true},
                                           ReleasedInABatch{"HeldByAView", true, false, false},
                                           ReleasedInABatch{"NewOneWithData", false, true, false}),
                         [](const ::testing::TestParamInfo<ReleasedInABatch>& info) { return info.param.name; });

// Memory taken over from a texture that the batch being recorded still
// uses may change hands again before that batch runs. A texture that goes
// before any command used it must not hand the memory to the pool, where a
// creation with data (uploaded at once, ahead of the batch) would take it and
// Trim or a fresh creation would free it: the batch still writes it. However
// many textures held it meanwhile, it reaches the pool once the batch is done.
struct HandedOn {
  const char* name;
  int earlier;  // takeovers before the last one, which goes unused
  bool used;    // whether a command writes each of those earlier ones
};
void PrintTo(const HandedOn& c, std::ostream* os) { *os << c.name; }

class MemoryABatchStillWrites : public MemoryReuseTest, public ::testing::WithParamInterface<HandedOn> {
 protected:
  // The 16 x 16 corner of `read` gets 7 from a texture that is then
  // released; its memory then goes through the textures of the case.
  void HandOn() {
    const std::vector<float> threes(size_t(kSide) * kSide * 4, 3.0f);
    source = gputest::UploadTexture(device(), kSide, kSide, kFloat4, threes);
    read = gputest::UploadTexture(device(), kSide, kSide, kFloat4, std::vector<float>(threes.size(), 1.0f));
    {
      auto released = gputest::UploadTexture(device(), kSide, kSide, kFloat4, {});
      ScaleOffset(released.Get(), source.Get(), 2.0f, 0.0f);
      ScaleOffset(read.Get(), released.Get(), 1.0f, 1.0f);
    }
    for (int i = 0; i <= GetParam().earlier; ++i) {
      const uint64_t live = Memory().liveBytes;
      auto next = gputest::UploadTexture(device(), kSide, kSide, kFloat4, {});
      ASSERT_EQ(Memory().liveBytes, live) << "creation " << i << " should take the released memory";
      if (GetParam().used && i < GetParam().earlier) ScaleOffset(next.Get(), source.Get(), 4.0f, 0.0f);
    }
    // Not asserted, so that what the batch then does to the memory shows too.
    EXPECT_EQ(Memory().keptBytes, 0u) << "memory the batch still writes went back to the pool";
  }
  void ExpectRead() {
    const std::vector<float> texels = gputest::ReadTexture(device(), context(), read.Get());
    ASSERT_EQ(texels.size(), size_t(kSide) * kSide * 4);
    for (size_t i = 0; i < texels.size(); ++i)
      ASSERT_EQ(texels[i], InCorner(i, kSide, 16) ? 7.0f : 1.0f) << "float " << i;
  }

  ComPtr<ID3D11Texture2D> source;
  ComPtr<ID3D11Texture2D> read;
};

TEST_P(MemoryABatchStillWrites, IsNotGivenToACreationWithData) {
  ASSERT_NO_FATAL_FAILURE(HandOn());
  const std::vector<float> twos(size_t(kSide) * kSide * 4, 2.0f);
  auto withData = gputest::UploadTexture(device(), kSide, kSide, kFloat4, twos);
  EXPECT_EQ(gputest::ReadTexture(device(), context(), withData.Get()), twos);
  ExpectRead();
}

// Freed, the memory would still be written by the batch: the process ends or
// the validation layer complains, and either fails the test.
TEST_P(MemoryABatchStillWrites, IsNotFreedByTrim) {
  ASSERT_NO_FATAL_FAILURE(HandOn());
  ComPtr<IDXGIDevice3> dxgi;
  ThrowIfFailed(device()->QueryInterface(IID_PPV_ARGS(&dxgi)));
  dxgi->Trim();
  ExpectRead();
  EXPECT_GT(Memory().keptBytes, 0u) << "the batch is done: the memory is the pool's";
}

TEST_P(MemoryABatchStillWrites, IsNotFreedForAFreshCreation) {
  ASSERT_NO_FATAL_FAILURE(HandOn());
  // No kept block has this size: the oldest kept blocks are freed first.
  auto larger = gputest::UploadTexture(device(), kSide * 2, kSide * 2, kFloat4, {});
  ExpectRead();
}

INSTANTIATE_TEST_SUITE_P(Layer, MemoryABatchStillWrites,
                         ::testing::Values(HandedOn{"Once", 0, false}, HandedOn{"TwiceUnused", 1, false},
                                           HandedOn{"ThroughAUsedOne", 1, true},
                                           HandedOn{"ThroughTwoUsedOnes", 2, true}),
                         [](const ::testing::TestParamInfo<HandedOn>& info) { return info.param.name; });

// Zeroing and zero clears copy bands of rows from a zero buffer of a few MiB:
// a texture of 1 KiB rows, 8200 high, takes two whole bands and a short last one.
constexpr UINT kTallWidth = 64;
constexpr UINT kTallHeight = 8200;

TEST_F(MemoryReuseTest, ReusedMemoryOfATallTextureReadsZeroOnEveryRow) {
  {
    auto old = gputest::UploadTexture(device(), kTallWidth, kTallHeight, kFloat4,
                                      std::vector<float>(size_t(kTallWidth) * kTallHeight * 4, 5.0f));
    gputest::ReadTexture(device(), context(), old.Get());
  }
  const uint64_t kept = Memory().keptBytes;
  auto fresh = gputest::UploadTexture(device(), kTallWidth, kTallHeight, kFloat4, {});
  ASSERT_LT(Memory().keptBytes, kept);
  const std::vector<float> read = gputest::ReadTexture(device(), context(), fresh.Get());
  for (size_t i = 0; i < read.size(); ++i) ASSERT_EQ(std::bit_cast<uint32_t>(read[i]), 0u) << "float " << i;
}

TEST_F(MemoryReuseTest, AClearWritesItsValueOnEveryRow) {
  struct Case {
    const char* name;
    float value;
  };
  // Only all-zero bits may take the copy; negative zero keeps its sign.
  for (const Case& c : {Case{"zero", 0.0f}, Case{"negative zero", -0.0f}, Case{"a quarter", 0.25f}}) {
    SCOPED_TRACE(c.name);
    auto texture = gputest::UploadTexture(device(), kTallWidth, kTallHeight, kFloat4,
                                          std::vector<float>(size_t(kTallWidth) * kTallHeight * 4, 5.0f));
    const FLOAT colour[4] = {c.value, c.value, c.value, c.value};
    context()->ClearRenderTargetView(gputest::MakeRtv(device(), texture.Get()).Get(), colour);
    const std::vector<float> read = gputest::ReadTexture(device(), context(), texture.Get());
    for (size_t i = 0; i < read.size(); ++i)
      ASSERT_EQ(std::bit_cast<uint32_t>(read[i]), std::bit_cast<uint32_t>(c.value)) << "float " << i;
  }
}

TEST_F(MemoryReuseTest, ReusedBufferMemoryReadsZero) {
  constexpr UINT kBytes = 1 << 20;
  const D3D11_BUFFER_DESC vertices{kBytes, D3D11_USAGE_DEFAULT, D3D11_BIND_VERTEX_BUFFER, 0, 0, 0};
  const D3D11_BUFFER_DESC staging{kBytes, D3D11_USAGE_STAGING, 0, D3D11_CPU_ACCESS_READ, 0, 0};
  ComPtr<ID3D11Buffer> readable;
  ThrowIfFailed(device()->CreateBuffer(&staging, nullptr, &readable));
  {
    std::vector<uint8_t> stale(kBytes, 0xab);
    const D3D11_SUBRESOURCE_DATA data{stale.data(), 0, 0};
    ComPtr<ID3D11Buffer> old;
    ThrowIfFailed(device()->CreateBuffer(&vertices, &data, &old));
  }
  const uint64_t kept = Memory().keptBytes;
  ComPtr<ID3D11Buffer> fresh;
  ThrowIfFailed(device()->CreateBuffer(&vertices, nullptr, &fresh));
  ASSERT_LT(Memory().keptBytes, kept);
  context()->CopyResource(readable.Get(), fresh.Get());
  D3D11_MAPPED_SUBRESOURCE mapped;
  ASSERT_EQ(context()->Map(readable.Get(), 0, D3D11_MAP_READ, 0, &mapped), S_OK);
  const auto* bytes = static_cast<const uint8_t*>(mapped.pData);
  for (UINT i = 0; i < kBytes; ++i) ASSERT_EQ(bytes[i], 0) << "byte " << i;
  context()->Unmap(readable.Get(), 0);
}

TEST_F(MemoryReuseTest, AFreshCreationFreesKeptMemoryFirst) {
  LeaveStaleMemory(kSide);
  LeaveStaleMemory(kSide * 2);
  const d3d11test::MemoryCounters before = Memory();
  ASSERT_GE(before.keptBytes, uint64_t{5} << 20);
  // Of a size nothing kept has: made fresh, after the kept blocks (oldest
  // first) have made room for it.
  const UINT side = kSide * 3;
  const uint64_t bytes = uint64_t{side} * side * 16;
  auto fresh = gputest::UploadTexture(device(), side, side, kFloat4, {});
  const d3d11test::MemoryCounters after = Memory();
  EXPECT_EQ(after.keptBytes, 0u);
  EXPECT_LE(after.liveBytes + after.keptBytes, before.liveBytes + bytes);
  for (float v : gputest::ReadTexture(device(), context(), fresh.Get())) ASSERT_EQ(v, 0.0f);
}

TEST_F(MemoryReuseTest, TrimAndDeviceLossFreeKeptMemory) {
  ComPtr<IDXGIDevice3> dxgi;
  ThrowIfFailed(device()->QueryInterface(IID_PPV_ARGS(&dxgi)));
  LeaveStaleMemory(kSide);
  ASSERT_GT(Memory().keptBytes, 0u);
  dxgi->Trim();
  EXPECT_EQ(Memory().keptBytes, 0u);
  // After a trim the next creation is fresh and still reads zero.
  {
    auto fresh = gputest::UploadTexture(device(), kSide, kSide, kFloat4, {});
    for (float v : gputest::ReadTexture(device(), context(), fresh.Get())) ASSERT_EQ(v, 0.0f);
  }
  ASSERT_GT(Memory().keptBytes, 0u);
  auto live = gputest::UploadTexture(device(), kSide * 2, kSide * 2, kFloat4, {});
  auto rtv = gputest::MakeRtv(device(), live.Get());
  const FLOAT grey[4] = {0.5f, 0.5f, 0.5f, 1.0f};
  context()->ClearRenderTargetView(rtv.Get(), grey);
  {
    gputest::ExpectLayerMessages removal;
    d3d11test::InjectVulkanResult(d3d11test::VulkanCall::QueueSubmit, kDeviceLost);
    context()->Flush();
    ASSERT_EQ(removal.Lines().size(), 1u);
  }
  ASSERT_EQ(device()->GetDeviceRemovedReason(), DXGI_ERROR_DEVICE_REMOVED);
  EXPECT_EQ(Memory().keptBytes, 0u);
  rtv.Reset();
  live.Reset();
  EXPECT_EQ(Memory().keptBytes, 0u) << "a removed device keeps nothing";
}

}  // namespace
