// Reading in the decoder process: hostile files, a decoder that crashes,
// hangs, spins, grows or answers garbage, and the guards of our own readers
// run in this process on their own.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "ImagingTestSupport.h"
#include "platform/diagnostics/DebugOutput.h"
#include "platform/imaging/DecoderProcess.h"
#include "platform/imaging/DecoderProtocol.h"
#include "platform/imaging/InProcessReading.h"
#include "platform/storage/Win32Errors.h"

using namespace DirectX;
using namespace DirectX::detail;
using namespace imaging_test;

namespace {

using Bytes = std::vector<uint8_t>;

const std::filesystem::path kHostile = LUMIVEX_HOSTILE_DIR;

size_t OpenDescriptors() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

ReaderKind KindOf(const std::filesystem::path& path) {
  const std::string type = path.extension().string();
  if (type == ".dds") return ReaderKind::Dds;
  if (type == ".tga") return ReaderKind::Tga;
  if (type == ".hdr") return ReaderKind::Hdr;
  return ReaderKind::Wic;
}

HRESULT LoadPublic(const std::filesystem::path& path, ScratchImage& image) {
  const std::wstring wide = path.wstring();
  switch (KindOf(path)) {
    case ReaderKind::Dds:
      return LoadFromDDSFile(wide.c_str(), DDS_FLAGS_NONE, nullptr, image);
    case ReaderKind::Tga:
      return LoadFromTGAFile(wide.c_str(), nullptr, image);
    case ReaderKind::Hdr:
      return LoadFromHDRFile(wide.c_str(), nullptr, image);
    case ReaderKind::Wic:
      return LoadFromWICFile(wide.c_str(), WIC_FLAGS_NONE, nullptr, image);
  }
  return E_FAIL;
}

std::vector<std::filesystem::path> HostileFiles() {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(kHostile)) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

TEST(DecoderProcess, EveryHostileFileFailsWithoutHarmToTheProgram) {
  // The decoder server is started by the first read and stays.
  TemporaryDirectory dir;
  const std::filesystem::path good = dir / "good.hdr";
  ScratchImage source = MakeFloatImage(4.0f);
  ASSERT_EQ(SaveToHDRFile(*source.GetImage(0, 0, 0), Wide(good).c_str()), S_OK);
  ScratchImage image;
  ASSERT_EQ(LoadFromHDRFile(Wide(good).c_str(), nullptr, image), S_OK);

  const size_t descriptors = OpenDescriptors();
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  const auto files = HostileFiles();
  ASSERT_EQ(files.size(), 19u);
  for (const auto& file : files) {
    SCOPED_TRACE(file.filename().string());
    lumivex::diagnostics::DebugOutputCapture debug;
    const HRESULT hr = LoadPublic(file, image);
    EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
    EXPECT_EQ(image.GetPixels(), nullptr);
    EXPECT_FALSE(debug.Text().empty()) << "every failure says why on the debugger output";
  }
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  EXPECT_EQ(OpenDescriptors(), descriptors);
  // Headers claim up to 16384 x 16384 pixels and a 1.7 GB text chunk; none of
  // it may reach this process.
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64L * 1024) << "kilobytes";

  // The program still reads, and gets the same pixels as a read in-process.
  ASSERT_EQ(LoadFromHDRFile(Wide(good).c_str(), nullptr, image), S_OK);
  ScratchImage here;
  ASSERT_EQ(ReadInProcess(ReaderKind::Hdr, good, here), S_OK);
  ASSERT_EQ(image.GetPixelsSize(), here.GetPixelsSize());
  EXPECT_EQ(image.GetImage(0, 0, 0)->format, DXGI_FORMAT_R32G32B32A32_FLOAT);
  EXPECT_EQ(std::memcmp(image.GetPixels(), here.GetPixels(), here.GetPixelsSize()), 0);
}

struct Misbehaviour {
  const char* mode;
  DecoderLimits limits;
  HRESULT expected;   // 0: any failure code
  const char* words;  // in the debug line
};

TEST(DecoderProcess, ADecoderThatMisbehavesBecomesTheReadsFailure) {
  const DecoderLimits normal = DefaultDecoderLimits();
  constexpr HRESULT kTimeout = HResultFromWin32(1460);
  // The hang and the spin never end by themselves: any limit ends them, so
  // the limits here may be as long as a loaded machine needs.
  const Misbehaviour cases[] = {
      {decoder::kTestCrash, normal, E_FAIL, "signal 6"},
      {decoder::kTestHang, {normal.imageBytes, normal.cpuSeconds, 2000}, kTimeout, "time limit of 2000 ms"},
      {decoder::kTestSpin, {normal.imageBytes, 1, 600000}, kTimeout, "CPU time limit"},
      {decoder::kTestGrow, {uint64_t(64) << 20, normal.cpuSeconds, 600000}, E_OUTOFMEMORY, "out of memory"},
      {decoder::kTestGarbage, normal, E_UNEXPECTED, "malformed answer"},
      {"no-such-mode", normal, E_FAIL, "exit code 2"},
  };
  TemporaryDirectory dir;
  const std::filesystem::path good = dir / "good.hdr";
  ScratchImage source = MakeFloatImage();
  ASSERT_EQ(SaveToHDRFile(*source.GetImage(0, 0, 0), Wide(good).c_str()), S_OK);
  for (const Misbehaviour& c : cases) {
    SCOPED_TRACE(c.mode);
    lumivex::diagnostics::DebugOutputCapture debug;
    ScratchImage image;
    const HRESULT hr = ReadInDecoderProcess(c.mode, good, image, c.limits);
    EXPECT_EQ(hr, c.expected) << std::hex << hr;
    EXPECT_EQ(image.GetPixels(), nullptr);
    const std::wstring text = debug.Text();
    EXPECT_NE(text.find(std::filesystem::path(c.words).wstring()), std::wstring::npos)
        << std::string(text.begin(), text.end());
    // The next read works.
    EXPECT_EQ(ReadInDecoderProcess("hdr", good, image), S_OK);
  }
}

TEST(DecoderProcess, GuardsRefuseCommonBrokenFilesInProcess) {
  // The files our own code refuses before a third-party decoder sees them;
  // the others (JPEG XR, JPEG metadata, TIFF) are the decoder process's.
  const char* guarded[] = {
      "bmp-rle4-bad-length.bmp",          "bmp-rle8-at-32-bits.bmp",
      "dds-bit-count-zero.dds",           "dds-mip-count-all-ones.dds",
      "dds-rgb-red-mask-only.dds",        "dds-rgb-zero-masks.dds",
      "jpeg-small-file-huge-frame.jpg",   "png-cut-short.png",
      "png-text-chunk-claims-1700mb.png", "tga-palette-first-entry-too-high.tga",
  };
  for (const char* name : guarded) {
    SCOPED_TRACE(name);
    ScratchImage image;
    const HRESULT hr = ReadInProcess(KindOf(name), kHostile / name, image);
    EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
  }
  // A file that is no JPEG XR leaves no descriptor open behind the decoder.
  const size_t descriptors = OpenDescriptors();
  for (int i = 0; i < 3; ++i) {
    ScratchImage image;
    EXPECT_TRUE(FAILED(ReadInProcess(ReaderKind::Wic, kHostile / "jxr-holding-a-jpeg.jxr", image)));
  }
  EXPECT_EQ(OpenDescriptors(), descriptors);
}

}  // namespace
