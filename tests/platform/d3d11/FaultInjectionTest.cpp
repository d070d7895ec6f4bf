// Vulkan failures become what the platform reports: out of memory at creation
// is E_OUTOFMEMORY with nothing left behind and the device still usable; a
// lost device at submission marks the device removed, which the next present
// and every later result report.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "GpuTestSupport.h"
#include "LayerMessages.h"
#include "platform/d3d11/DeviceAbandon.h"
#include "platform/d3d11/Dxgi.h"
#include "platform/d3d11/Testing.h"

namespace {

using gputest::ComPtr;

constexpr int32_t kOutOfDeviceMemory = -2;  // VK_ERROR_OUT_OF_DEVICE_MEMORY
constexpr int32_t kDeviceLost = -4;         // VK_ERROR_DEVICE_LOST
constexpr DXGI_FORMAT kFloat4 = DXGI_FORMAT_R32G32B32A32_FLOAT;

D3D11_TEXTURE2D_DESC TextureDesc(UINT size) {
  return {size, size, 1, 1, kFloat4, {1, 0}, D3D11_USAGE_DEFAULT, gputest::kAllViews, 0, 0};
}

D3D11_TEXTURE2D_DESC StagingDesc(UINT size) {
  D3D11_TEXTURE2D_DESC desc = TextureDesc(size);
  desc.Usage = D3D11_USAGE_STAGING;
  desc.BindFlags = 0;
  desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  return desc;
}

class FaultInjectionTest : public ::testing::Test {
 protected:
  void TearDown() override { d3d11test::ClearVulkanInjection(); }
};

struct CreationFault {
  const char* name;
  d3d11test::VulkanCall call;
};

class OutOfMemoryAtTextureCreation : public FaultInjectionTest, public ::testing::WithParamInterface<CreationFault> {};

TEST_P(OutOfMemoryAtTextureCreation, GivesOutOfMemoryLeaksNothingAndKeepsTheDevice) {
  {
    // A device of its own: destroying it makes the validation layer report any
    // Vulkan object the failed creation left behind.
    gputest::GpuDevice gpu = gputest::CreateDevice();
    d3d11test::InjectVulkanResult(GetParam().call, kOutOfDeviceMemory);
    const D3D11_TEXTURE2D_DESC desc = TextureDesc(16);
    std::vector<float> texels(16 * 16 * 4, 0.5f);
    const D3D11_SUBRESOURCE_DATA init{texels.data(), 16 * 16, 0};
    ComPtr<ID3D11Texture2D> texture;
    EXPECT_EQ(gpu.device->CreateTexture2D(&desc, &init, &texture), E_OUTOFMEMORY);
    EXPECT_EQ(texture, nullptr);
    EXPECT_EQ(gpu.device->GetDeviceRemovedReason(), S_OK) << "out of memory at creation removes nothing";

    ASSERT_EQ(gpu.device->CreateTexture2D(&desc, &init, &texture), S_OK) << "the next creation works";
    std::vector<float> read = gputest::ReadTexture(gpu.device.Get(), gpu.context.Get(), texture.Get());
    EXPECT_EQ(read, texels);
  }
  EXPECT_TRUE(d3d11test::TakeValidationMessages().empty());
}

INSTANTIATE_TEST_SUITE_P(Layer, OutOfMemoryAtTextureCreation,
                         ::testing::Values(CreationFault{"Image", d3d11test::VulkanCall::CreateImage},
                                           CreationFault{"ImageMemory", d3d11test::VulkanCall::AllocateMemory}),
                         [](const ::testing::TestParamInfo<CreationFault>& info) { return info.param.name; });

TEST_F(FaultInjectionTest, DeviceLostAtSubmitRemovesTheDeviceAndTheNextPresentSaysSo) {
  gputest::GpuDevice gpu = gputest::CreateDevice();
  ComPtr<IDXGISwapChain1> chain = gputest::MakeCompositionChain(gpu.device.Get(), 8, 8);
  ComPtr<ID3D11Texture2D> back;
  ThrowIfFailed(chain->GetBuffer(0, IID_PPV_ARGS(&back)));
  auto view = gputest::MakeRtv(gpu.device.Get(), back.Get());
  int frames = 0;
  ThrowIfFailed(SetSwapChainFrameSink(chain.Get(), [&](const PresentedFrame&) { ++frames; }));

  gputest::ExpectLayerMessages expected;
  const FLOAT grey[4] = {0.5f, 0.5f, 0.5f, 1.0f};
  gpu.context->ClearRenderTargetView(view.Get(), grey);
  d3d11test::InjectVulkanResult(d3d11test::VulkanCall::QueueSubmit, kDeviceLost);
  gpu.context->Flush();
  ASSERT_EQ(expected.Lines().size(), 1u);
  EXPECT_EQ(expected.Lines()[0], "D3D11 layer: vkQueueSubmit returned VK_ERROR_DEVICE_LOST: the device is removed");
  EXPECT_EQ(gpu.device->GetDeviceRemovedReason(), DXGI_ERROR_DEVICE_REMOVED);

  EXPECT_EQ(chain->Present(0, 0), DXGI_ERROR_DEVICE_REMOVED);
  EXPECT_EQ(frames, 0);
  // Later calls are ignored without a line each, and results say removed.
  gpu.context->ClearRenderTargetView(view.Get(), grey);
  ComPtr<ID3D11Texture2D> texture;
  const D3D11_TEXTURE2D_DESC textureDesc = TextureDesc(4);
  ASSERT_EQ(gpu.device->CreateTexture2D(&textureDesc, nullptr, &texture), DXGI_ERROR_DEVICE_REMOVED);
  EXPECT_EQ(chain->ResizeBuffers(2, 16, 16, DXGI_FORMAT_UNKNOWN, 0), DXGI_ERROR_DEVICE_REMOVED);
  EXPECT_EQ(expected.Lines().size(), 1u) << "the removal is announced once";
}

TEST_F(FaultInjectionTest, OutOfMemoryInACallWithoutAResultRemovesTheDeviceForThatReason) {
  gputest::GpuDevice gpu = gputest::CreateDevice();
  auto texture = gputest::UploadTexture(gpu.device.Get(), 1024, 1024, kFloat4, {});
  std::vector<float> texels(1024 * 1024 * 4, 1.0f);
  const D3D11_TEXTURE2D_DESC staging = StagingDesc(4);
  ComPtr<ID3D11Texture2D> readable;
  ThrowIfFailed(gpu.device->CreateTexture2D(&staging, nullptr, &readable));
  gputest::ExpectLayerMessages expected;
  // An update this large needs a new chunk of upload memory.
  d3d11test::InjectVulkanResult(d3d11test::VulkanCall::AllocateMemory, kOutOfDeviceMemory);
  gpu.context->UpdateSubresource(texture.Get(), 0, nullptr, texels.data(), 0, 0);
  ASSERT_EQ(expected.Lines().size(), 1u);
  EXPECT_NE(expected.Lines()[0].find("returned VK_ERROR_OUT_OF_DEVICE_MEMORY: the device is removed"),
            std::string::npos)
      << expected.Lines()[0];
  EXPECT_EQ(gpu.device->GetDeviceRemovedReason(), E_OUTOFMEMORY);
  ComPtr<ID3D11Texture2D> another;
  EXPECT_EQ(gpu.device->CreateTexture2D(&staging, nullptr, &another), DXGI_ERROR_DEVICE_REMOVED);
  D3D11_MAPPED_SUBRESOURCE mapped;
  gpu.context->CopySubresourceRegion(readable.Get(), 0, 0, 0, 0, texture.Get(), 0, nullptr);
  EXPECT_EQ(gpu.context->Map(readable.Get(), 0, D3D11_MAP_READ, 0, &mapped), DXGI_ERROR_DEVICE_REMOVED);
}

// An abandoned device is removed with nothing reported: the passes recorded
// before it are dropped with their batch, a read-back of them fails instead of
// giving what was never computed, later passes are not recorded, and another
// device goes on.
TEST_F(FaultInjectionTest, AnAbandonedDeviceRecordsNothingMoreAndSaysItIsRemoved) {
  gputest::GpuDevice gpu = gputest::CreateDevice();
  gputest::GpuDevice other = gputest::CreateDevice();
  std::vector<float> texels(4 * 4 * 4, 0.25f);
  auto source = gputest::UploadTexture(gpu.device.Get(), 4, 4, kFloat4, texels);
  const D3D11_TEXTURE2D_DESC staging = StagingDesc(4);
  ComPtr<ID3D11Texture2D> readable;
  ThrowIfFailed(gpu.device->CreateTexture2D(&staging, nullptr, &readable));
  auto target = gputest::MakeRtv(gpu.device.Get(), source.Get());

  gputest::ExpectLayerMessages expected;
  gpu.context->CopyResource(readable.Get(), source.Get());  // recorded, not yet submitted
  d3d11ext::AbandonDevice(gpu.device.Get());
  EXPECT_EQ(gpu.device->GetDeviceRemovedReason(), DXGI_ERROR_DEVICE_REMOVED);
  D3D11_MAPPED_SUBRESOURCE mapped;
  EXPECT_EQ(gpu.context->Map(readable.Get(), 0, D3D11_MAP_READ, 0, &mapped), DXGI_ERROR_DEVICE_REMOVED);

  const uint64_t recorded = d3d11test::GetCounters(gpu.context.Get()).recordedPasses;
  const FLOAT grey[4] = {0.5f, 0.5f, 0.5f, 1.0f};
  gpu.context->ClearRenderTargetView(target.Get(), grey);
  gpu.context->Dispatch(1, 1, 1);
  EXPECT_EQ(d3d11test::GetCounters(gpu.context.Get()).recordedPasses, recorded);
  ComPtr<ID3D11Texture2D> texture;
  const D3D11_TEXTURE2D_DESC desc = TextureDesc(4);
  EXPECT_EQ(gpu.device->CreateTexture2D(&desc, nullptr, &texture), DXGI_ERROR_DEVICE_REMOVED);
  d3d11ext::AbandonDevice(gpu.device.Get());  // again: nothing changes
  d3d11ext::AbandonDevice(nullptr);
  EXPECT_TRUE(expected.Lines().empty()) << expected.Lines().front();

  auto kept = gputest::UploadTexture(other.device.Get(), 4, 4, kFloat4, texels);
  EXPECT_EQ(other.device->GetDeviceRemovedReason(), S_OK);
  EXPECT_EQ(gputest::ReadTexture(other.device.Get(), other.context.Get(), kept.Get()), texels);
}

// A 16 x 16 texture and a staging texture, and a copy from one to the other
// submitted while submissions are held back (d3d11test::HoldSubmissions).
struct HeldCopy {
  gputest::GpuDevice gpu;
  ComPtr<ID3D11Texture2D> source, readable;
};

HeldCopy RecordHeldCopy() {
  HeldCopy c{gputest::CreateDevice(), nullptr, nullptr};
  const std::vector<float> texels(16 * 16 * 4, 0.25f);
  c.source = gputest::UploadTexture(c.gpu.device.Get(), 16, 16, kFloat4, texels);
  const D3D11_TEXTURE2D_DESC staging = StagingDesc(16);
  ThrowIfFailed(c.gpu.device->CreateTexture2D(&staging, nullptr, &c.readable));
  d3d11test::HoldSubmissions();
  c.gpu.context->CopyResource(c.readable.Get(), c.source.Get());
  c.gpu.context->Flush();
  return c;
}

// Whoever reads from an abandoned device or lets go of it never waits for the
// work it had already submitted: the GPU is held back throughout, and any
// wait for it on this thread is counted. Once the GPU gets to that work it
// ends, and the device goes with everything the work kept alive.
TEST_F(FaultInjectionTest, NobodyWaitsForTheSubmittedWorkOfAnAbandonedDevice) {
  const int devicesBefore = d3d11test::LiveDeviceCount();
  {
    HeldCopy copy = RecordHeldCopy();
    d3d11ext::AbandonDevice(copy.gpu.device.Get());
    D3D11_MAPPED_SUBRESOURCE mapped;
    EXPECT_EQ(copy.gpu.context->Map(copy.readable.Get(), 0, D3D11_MAP_READ, 0, &mapped), DXGI_ERROR_DEVICE_REMOVED);
    copy.gpu.context->Flush();
  }
  EXPECT_TRUE(d3d11ext::AbandonedWorkPending());
  EXPECT_EQ(d3d11test::LiveDeviceCount(), devicesBefore + 1) << "the held work keeps the device";
  EXPECT_EQ(d3d11test::ReleaseSubmissions(), 0u) << "waits for the GPU on the thread that let go of the device";
  d3d11test::WaitForAbandonedWork();
  EXPECT_FALSE(d3d11ext::AbandonedWorkPending());
  EXPECT_EQ(d3d11test::LiveDeviceCount(), devicesBefore);
}

// A present whose device is removed between its submission and its wait
// returns at once, and the swap chain's release then frees nothing that the
// GPU has still to write (the validation layer, and the sanitizers, see it).
TEST_F(FaultInjectionTest, APresentCutShortByAnAbandonFreesNothingTheGpuStillWrites) {
  const int devicesBefore = d3d11test::LiveDeviceCount();
  {
    gputest::GpuDevice gpu = gputest::CreateDevice();
    ComPtr<IDXGISwapChain1> chain = gputest::MakeCompositionChain(gpu.device.Get(), 64, 32);
    int frames = 0;
    ThrowIfFailed(SetSwapChainFrameSink(chain.Get(), [&](const PresentedFrame&) { ++frames; }));
    ID3D11Device* device = gpu.device.Get();
    d3d11test::HoldSubmissions([device] { d3d11ext::AbandonDevice(device); });
    EXPECT_EQ(chain->Present(0, 0), DXGI_ERROR_DEVICE_REMOVED);
    EXPECT_EQ(frames, 0);
  }
  EXPECT_EQ(d3d11test::ReleaseSubmissions(), 0u) << "waits for the GPU on the presenting thread";
  d3d11test::WaitForAbandonedWork();
  EXPECT_EQ(d3d11test::LiveDeviceCount(), devicesBefore);
  EXPECT_TRUE(d3d11test::TakeValidationMessages().empty());
}

// A creation whose upload is submitted when the device is abandoned returns
// without waiting for it, and what the upload writes into lives on until the
// GPU is done with it (the validation layer, and the sanitizers, see it).
TEST_F(FaultInjectionTest, AnUploadCutShortByAnAbandonFreesNothingTheGpuStillWrites) {
  const int devicesBefore = d3d11test::LiveDeviceCount();
  {
    gputest::GpuDevice gpu = gputest::CreateDevice();
    ID3D11Device* device = gpu.device.Get();
    const D3D11_TEXTURE2D_DESC desc = TextureDesc(16);
    const std::vector<float> texels(16 * 16 * 4, 0.5f);
    const D3D11_SUBRESOURCE_DATA init{texels.data(), 16 * 16, 0};
    d3d11test::HoldSubmissions([device] { d3d11ext::AbandonDevice(device); });
    ComPtr<ID3D11Texture2D> texture;
    EXPECT_EQ(gpu.device->CreateTexture2D(&desc, &init, &texture), DXGI_ERROR_DEVICE_REMOVED);
    EXPECT_EQ(texture, nullptr);
  }
  EXPECT_TRUE(d3d11ext::AbandonedWorkPending()) << "the held upload keeps its batch";
  EXPECT_EQ(d3d11test::ReleaseSubmissions(), 0u) << "waits for the GPU on the creating thread";
  d3d11test::WaitForAbandonedWork();
  EXPECT_EQ(d3d11test::LiveDeviceCount(), devicesBefore);
  EXPECT_TRUE(d3d11test::TakeValidationMessages().empty());
}

// A read already waiting for the GPU when its device is abandoned (from
// another thread, as a window's close does) ends with the abandon, not with
// the work it waits for, which is held back until after the read returned.
TEST_F(FaultInjectionTest, AReadWaitingWhenItsDeviceIsAbandonedEndsWithTheAbandon) {
  HeldCopy copy = RecordHeldCopy();
  std::atomic<bool> returned{false};
  auto read = std::async(std::launch::async, [&] {
    D3D11_MAPPED_SUBRESOURCE mapped;
    HRESULT hr = copy.gpu.context->Map(copy.readable.Get(), 0, D3D11_MAP_READ, 0, &mapped);
    returned = true;
    return hr;
  });
  while (d3d11test::ThreadsWaitingOnHeldWork() == 0 && !returned) std::this_thread::yield();
  EXPECT_FALSE(returned) << "the read did not wait for the work it reads";
  d3d11ext::AbandonDevice(copy.gpu.device.Get());
  // Only a fault takes more than moments here; the bound keeps it from hanging the suite.
  const bool endedWithTheAbandon = read.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  EXPECT_EQ(d3d11test::ReleaseSubmissions(), 0u);
  EXPECT_TRUE(endedWithTheAbandon);
  EXPECT_EQ(read.get(), DXGI_ERROR_DEVICE_REMOVED);
}

}  // namespace
