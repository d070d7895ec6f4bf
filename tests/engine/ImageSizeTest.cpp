// Images too large for the device are refused at the open, from the file's
// header and before any texture is made; an image that opens runs its glare
// only where the device holds it; an open that fails after making textures
// gives their memory back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "ImageFileHelpers.h"
#include "PanelTestSupport.h"
#include "engine/ImageFiles.h"
#include "engine/ImageSizeLimit.h"
#include "platform/d3d11/Testing.h"

namespace enginetest {
namespace {

using namespace Lumivex;
using Microsoft::WRL::ComPtr;

constexpr uint64_t kMiB = uint64_t{1} << 20;
// Direct3D 11's largest texture side and resource, and 24 GiB of memory.
constexpr DeviceCapacity kDevice{16384, 2048 * kMiB, 24 * 1024 * kMiB};

TEST(ImageSizeLimitTest, AnImageOpensWhenItsOpenTexturesFitAndRunsItsGlareWhenTheGlareFits) {
  // The open makes W x H textures, the glare filter of side c (twice the
  // shorter side, four floats) and the aperture of side m (the power of two
  // from c, one float). The glare adds the pupil of side 2m and the
  // convolution of the powers of two from W + c / 2 by H + c / 2.
  struct Case {
    uint32_t width, height;
    const char* open;   // what the open's reason names; null: the image opens
    const char* glare;  // what the glare's reason names; null: the glare runs
  };
  const char* const kGlareMemory = " MiB of device memory, and the device has 24576 MiB";
  const Case cases[] = {
      {1, 1, nullptr, nullptr},
      {2048, 1024, nullptr, nullptr},
      {4097, 16, nullptr, nullptr},    // a convolution of 8192 x 32
      {2730, 2730, nullptr, nullptr},  // a convolution of 8192 x 8192, 1 GiB a texture; the pupil 16384 wide
      {2731, 2731, nullptr, nullptr},
      {4000, 3000, nullptr, nullptr},  // 8192 x 8192 too
      {4096, 4096, nullptr, nullptr},  // the pupil at the device's largest side, the filter's images 1 GiB each
      // 16384 x 8192, 2048 MiB a texture: seven of them, beside the open's, do not fit in 24 GiB.
      {6000, 4000, nullptr, kGlareMemory},
      {8192, 4096, nullptr, kGlareMemory},
      {16384, 16, nullptr, "its glare needs a texture 32768 texels wide, and the device's largest is 16384"},
      {16, 16384, nullptr, "its glare needs a texture 32768 texels wide, and the device's largest is 16384"},
      // c = 11584, a filter of 2047.6 MiB, and a pupil of 32768; one more pixel and the filter is too large.
      {5792, 5792, nullptr, "its glare needs a texture 32768 texels wide, and the device's largest is 16384"},
      {5793, 5793, "it needs a texture of 2049 MiB, and the device's largest is 2048 MiB", nullptr},
      {16384, 8192, "it needs a texture of 4096 MiB, and the device's largest is 2048 MiB", nullptr},  // c = 16384
      {16385, 4, "it needs a texture 16385 texels wide, and the device's largest is 16384", nullptr},
      {8193, 8193, "it needs a texture 32768 texels wide, and the device's largest is 16384", nullptr},
      {16384, 16384, "it needs a texture 32768 texels wide, and the device's largest is 16384", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    const std::string prefix =
        "the image is " + std::to_string(c.width) + " x " + std::to_string(c.height) + " pixels: ";
    const std::string open = ImageSizeProblem(c.width, c.height, kDevice);
    if (c.open) {
      EXPECT_EQ(open.rfind(prefix, 0), 0u) << open;
      EXPECT_NE(open.find(c.open), std::string::npos) << open;
      continue;
    }
    EXPECT_EQ(open, "");
    const std::string glare = GlareSizeProblem(c.width, c.height, kDevice);
    if (!c.glare) {
      EXPECT_EQ(glare, "");
      continue;
    }
    EXPECT_EQ(glare.rfind(prefix, 0), 0u) << glare;
    EXPECT_NE(glare.find(c.glare), std::string::npos) << glare;
  }
  // A device with larger textures runs the glare that Direct3D 11's limits rule out.
  const DeviceCapacity large{32768, 16384 * kMiB, 256 * 1024 * kMiB};
  EXPECT_EQ(GlareSizeProblem(4000, 3000, large), "");
  EXPECT_EQ(GlareSizeProblem(6000, 4000, large), "");
  EXPECT_EQ(ImageSizeProblem(16384, 16384, large), "");
}

TEST(ImageSizeLimitTest, AnImageIsRefusedWhenItsRunNeedsMoreMemoryThanTheDeviceHas) {
  // The count of a run's peak against the layer's live device memory at the
  // peak, measured on the CPU device (sampled every millisecond by
  // bench_image_size): 2156 MB at 2048 x 1024 and 544 MB at 1024 x 512. Above
  // the measure, the count would refuse what runs; far below it, it would
  // open what cannot.
  struct Measured {
    uint32_t width, height;
    double bytes;
  };
  for (const Measured m : {Measured{2048, 1024, 2156e6}, Measured{1024, 512, 544e6}}) {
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

// The figures of a refusal for memory: the peak that does not fit, rounded up
// to whole MiB (the open's peak for the image, the run's with its glare for
// the glare), and the device's memory.
TEST(ImageSizeLimitTest, MemoryReasonsGiveThePeakThatDoesNotFitInWholeMebibytes) {
  auto mebibytesUp = [](uint64_t bytes) {
    return static_cast<uint64_t>(std::ceil(static_cast<double>(bytes) / static_cast<double>(kMiB)));
  };
  const std::pair<uint32_t, uint32_t> sizes[] = {{128, 64}, {300, 200}, {1024, 512}, {2048, 1024}};
  for (const auto& [width, height] : sizes) {
    const std::string prefix = "the image is " + std::to_string(width) + " x " + std::to_string(height) + " pixels: ";
    SCOPED_TRACE(prefix);
    const uint64_t open = PeakRunWithoutGlareBytes(width, height);
    const uint64_t run = PeakRunBytes(width, height);
    DeviceCapacity device = kDevice;
    // Whole mebibytes just short of the open's peak: the image is refused.
    device.memoryBytes = (mebibytesUp(open) - 1) * kMiB;
    EXPECT_EQ(ImageSizeProblem(width, height, device),
              prefix + "its processing needs " + std::to_string(mebibytesUp(open)) +
                  " MiB of device memory, and the device has " + std::to_string(mebibytesUp(open) - 1) + " MiB");
    // Enough for the open, not for the glare.
    device.memoryBytes = mebibytesUp(open) * kMiB;
    ASSERT_LT(device.memoryBytes, run);
    EXPECT_EQ(ImageSizeProblem(width, height, device), "");
    EXPECT_EQ(GlareSizeProblem(width, height, device), prefix + "its glare needs " + std::to_string(mebibytesUp(run)) +
                                                           " MiB of device memory, and the device has " +
                                                           std::to_string(mebibytesUp(open)) + " MiB");
  }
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
  const auto wide = Image(128, 16);
  const auto small = Image(64, 32);

  struct Case {
    const char* name;
    std::filesystem::path file;
    std::optional<DeviceCapacity> capacity;  // empty: the device's own
    std::wstring reason;
  };
  DeviceCapacity tiny = kDevice;
  tiny.memoryBytes = kMiB;
  DeviceCapacity narrow = kDevice;
  narrow.largestTextureSide = 100;
  const Case cases[] = {
      {"wider than the device's textures", wide, narrow,
       L"the image is 128 x 16 pixels: it needs a texture 128 texels wide, and the device's largest is 100"},
      {"more than the device's memory", small, tiny,
       L"the image is 64 x 32 pixels: its processing needs 2 MiB of device memory, and the device has 1 MiB"},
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

TEST_F(ImageSizeTest, TheHeaderGivesTheSizeOfEveryTypeWithoutDecoding) {
  for (const char* type : {".hdr", ".dds", ".tga", ".bmp", ".png", ".jpg", ".tif", ".jxr"}) {
    SCOPED_TRACE(type);
    const auto path = root / "files" / (std::string("header") + type);
    WriteFloatImage(path, 48, 20, Gradient(48, 20, 1.0f));
    DirectX::TexMetadata header;
    ASSERT_EQ(ReadImageHeaderByExtension(header, path.extension().wstring(), path.wstring()), S_OK);
    EXPECT_EQ(header.width, 48u);
    EXPECT_EQ(header.height, 20u);
  }
}

TEST_F(ImageSizeTest, AnImageTooLargeForItsOpenIsRefusedBeforeItsPixelsAreDecoded) {
  auto panel = MakeReadyPanel();
  // A file whose header is whole and whose pixels are cut off: decoding it
  // would fail without a reason, the header alone refuses it with one.
  const auto full = Image(64, 32);
  std::string bytes;
  {
    std::ifstream in(full, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  const size_t header = bytes.find("+X 64\n");
  ASSERT_NE(header, std::string::npos);
  const auto cut = root / "files" / "cut.hdr";
  std::ofstream(cut, std::ios::binary) << bytes.substr(0, header + 6 + 8);
  DeviceCapacity tiny = kDevice;
  tiny.memoryBytes = kMiB;
  panel->deviceCapacity = tiny;
  EXPECT_FALSE(Open(*panel, cut));
  EXPECT_EQ(LogMessages(*panel).back(),
            L"An error occurred while trying to load an image: the image is 64 x 32 pixels: its processing needs 2 "
            L"MiB of device memory, and the device has 1 MiB");
  // On a device that holds it, the same file fails as it is: at its decoding.
  panel->deviceCapacity.reset();
  EXPECT_FALSE(Open(*panel, cut));
  EXPECT_EQ(LogMessages(*panel).back(), L"An error occurred while trying to load an image");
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
