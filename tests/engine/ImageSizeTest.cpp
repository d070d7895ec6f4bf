// Images too large for the device are refused at the open, before any texture
// is made; an open that fails after making textures gives their memory back.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "ImageFileHelpers.h"
#include "PanelTestSupport.h"
#include "engine/ImageSizeLimit.h"
#include "platform/d3d11/Testing.h"

namespace enginetest {
namespace {

using namespace Lumivex;
using Microsoft::WRL::ComPtr;

constexpr uint64_t kMiB = uint64_t{1} << 20;
// Direct3D 11's largest texture side and resource, and 24 GiB of memory.
constexpr DeviceCapacity kDevice{16384, 2048 * kMiB, 24 * 1024 * kMiB};

TEST(ImageSizeLimitTest, AnImageIsRefusedWhenAnyTextureOfItsFirstRunExceedsTheDevice) {
  // The glare filter's side c is twice the shorter side, the aperture m the
  // power of two from c, the pupil 2m; the convolution takes the powers of two
  // from W + c and H + c.
  struct Case {
    uint32_t width, height;
    const char* limit;  // what the reason names; null: the image opens
  };
  const Case cases[] = {
      {1, 1, nullptr},
      {2048, 1024, nullptr},
      {4097, 16, nullptr},    // a convolution of 8192 x 64
      {2730, 2730, nullptr},  // a convolution of 8192 x 8192, 1 GiB a texture; the pupil 16384 wide
      {2731, 2731, "a texture of 4096 MiB, and the device's largest is 2048 MiB"},  // 16384 x 16384
      {4096, 4096, "a texture of 4096 MiB, and the device's largest is 2048 MiB"},
      {4097, 4097, "a texture 32768 texels wide, and the device's largest is 16384"},  // the pupil
      {16384, 16, "a texture 32768 texels wide, and the device's largest is 16384"},   // the convolution
      {16, 16384, "a texture 32768 texels wide, and the device's largest is 16384"},
      {8192, 8192, "a texture 32768 texels wide, and the device's largest is 16384"},
      {16384, 16384, "a texture 65536 texels wide, and the device's largest is 16384"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    const std::string problem = ImageSizeProblem(c.width, c.height, kDevice);
    if (!c.limit) {
      EXPECT_EQ(problem, "");
      continue;
    }
    EXPECT_EQ(
        problem.rfind("the image is " + std::to_string(c.width) + " x " + std::to_string(c.height) + " pixels: ", 0),
        0u)
        << problem;
    EXPECT_NE(problem.find(c.limit), std::string::npos) << problem;
  }
}

TEST(ImageSizeLimitTest, AnImageIsRefusedWhenItsRunNeedsMoreMemoryThanTheDeviceHas) {
  // The count of a run's peak against the layer's live device memory at the
  // peak, measured on the CPU device: 3297 MB at 2048 x 1024 and 0.77 to 0.83
  // GB over ten rounds at 1024 x 512. Above the measure, the count would
  // refuse what runs; far below it, it would open what cannot.
  struct Measured {
    uint32_t width, height;
    double bytes;
  };
  for (const Measured m : {Measured{2048, 1024, 3297e6}, Measured{1024, 512, 0.77e9}}) {
    const double counted = static_cast<double>(PeakRunBytes(m.width, m.height));
    EXPECT_LE(counted, m.bytes) << m.width;
    EXPECT_GE(counted, 0.85 * m.bytes) << m.width;
  }

  DeviceCapacity small = kDevice;
  small.memoryBytes = 1024 * kMiB;
  EXPECT_EQ(ImageSizeProblem(1024, 512, small), "");
  const std::string problem = ImageSizeProblem(2048, 1024, small);
  EXPECT_EQ(problem.rfind("the image is 2048 x 1024 pixels: its processing needs ", 0), 0u) << problem;
  EXPECT_NE(problem.find(" MiB of device memory, and the device has 1024 MiB"), std::string::npos) << problem;
}

class ImageSizeTest : public PanelTest {
 protected:
  std::filesystem::path Image(uint32_t width, uint32_t height) {
    const auto path = root / "files" / ("image-" + std::to_string(width) + "x" + std::to_string(height) + ".hdr");
    WriteFloatImage(path, width, height, Gradient(width, height, 1.0f));
    return path;
  }
  static d3d11test::MemoryCounters Memory(TestPanel& panel) { return d3d11test::GetMemoryCounters(panel.device.Get()); }
};

TEST_F(ImageSizeTest, AnImageTooLargeForTheDeviceIsRefusedBeforeAnyTextureIsMade) {
  auto panel = MakeReadyPanel();
  ASSERT_TRUE(Open(*panel, SmallSamplePath()));
  const auto wide = Image(16384, 16);
  const auto small = Image(64, 32);

  struct Case {
    const char* name;
    std::filesystem::path file;
    std::optional<DeviceCapacity> capacity;  // empty: the device's own
    std::wstring reason;
  };
  DeviceCapacity tiny = kDevice;
  tiny.memoryBytes = kMiB;
  const Case cases[] = {
      {"wider than the device's convolution", wide, std::nullopt,
       L"the image is 16384 x 16 pixels: its glare needs a texture 32768 texels wide, and the device's largest is "
       L"16384"},
      {"more than the device's memory", small, tiny,
       L"the image is 64 x 32 pixels: its processing needs 3 MiB of device memory, and the device has 1 MiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    panel->deviceCapacity = c.capacity;
    const uint64_t live = Memory(*panel).liveBytes;
    const size_t lines = LogMessages(*panel).size();
    EXPECT_FALSE(Open(*panel, c.file));
    const std::vector<std::wstring> log = LogMessages(*panel);
    ASSERT_EQ(log.size(), lines + 1);
    EXPECT_EQ(log.back(), L"An error occurred while trying to load an image: " + c.reason);
    EXPECT_EQ(Memory(*panel).liveBytes, live) << "a texture was made";
    EXPECT_TRUE(TemporaryFiles().empty()) << "a temporary copy is left behind";
    EXPECT_TRUE(panel->imageLoaded);
    EXPECT_EQ(panel->imageDetails.GetFileName(), L"studio");
    EXPECT_EQ(panel->inputTexture.GetWidth(), 128u);
  }
  // The same image opens on a device that holds it, and the previous one ran meanwhile.
  panel->deviceCapacity.reset();
  ASSERT_TRUE(Open(*panel, small));
  EXPECT_EQ(panel->inputTexture.GetWidth(), 64u);
  EXPECT_TRUE(Process(*panel, MakeParameters()));
}

TEST_F(ImageSizeTest, AnOpenThatFailsAfterMakingTexturesGivesTheirMemoryBack) {
  auto panel = MakeReadyPanel();
  // 2 MiB a colour texture: the device keeps such blocks for reuse. An open
  // of the size first, so that the upload's own buffers have grown to it.
  ASSERT_TRUE(Open(*panel, Image(512, 256)));
  ASSERT_TRUE(Open(*panel, SmallSamplePath()));
  ComPtr<IDXGIDevice3> dxgi;
  ASSERT_EQ(panel->device.As(&dxgi), S_OK);
  dxgi->Trim();
  const d3d11test::MemoryCounters before = Memory(*panel);
  ASSERT_EQ(before.keptBytes, 0u);

  // The source and the first image-size textures are made, then one fails.
  constexpr int32_t kOutOfDeviceMemory = -2;  // VK_ERROR_OUT_OF_DEVICE_MEMORY
  d3d11test::InjectVulkanResult(d3d11test::VulkanCall::CreateImage, kOutOfDeviceMemory, 6);
  EXPECT_ANY_THROW(Open(*panel, Image(256, 512)));
  d3d11test::ClearVulkanInjection();
  EXPECT_EQ(LogMessages(*panel).back(), L"An error occurred while trying to load an image");
  EXPECT_EQ(panel->imageDetails.GetFileName(), L"studio");
  const d3d11test::MemoryCounters after = Memory(*panel);
  EXPECT_EQ(after.liveBytes, before.liveBytes);
  EXPECT_EQ(after.keptBytes, 0u) << "the failed open's textures are kept";
  EXPECT_TRUE(Process(*panel, MakeParameters()));
}

}  // namespace
}  // namespace enginetest
