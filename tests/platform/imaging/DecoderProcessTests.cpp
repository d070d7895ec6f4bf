// Reading in the decoder process: hostile files, a decoder that crashes,
// hangs, spins, grows, breaks its filter or answers garbage, reads side by
// side, and the guards of our own readers run in this process on their own.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ImagingTestSupport.h"
#include "ProcessTree.h"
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

// A small valid Radiance file in `dir`, made by our own writer.
std::filesystem::path WriteGoodHdr(const TemporaryDirectory& dir, float peak = 1.0f) {
  const std::filesystem::path good = dir / "good.hdr";
  ScratchImage source = MakeFloatImage(peak);
  if (FAILED(SaveToHDRFile(*source.GetImage(0, 0, 0), Wide(good).c_str())))
    throw std::runtime_error("cannot write good.hdr");
  return good;
}

TEST(DecoderProcess, EveryHostileFileFailsWithoutHarmToTheProgram) {
  // The decoder server is started by the first read and stays.
  TemporaryDirectory dir;
  const std::filesystem::path good = WriteGoodHdr(dir, 4.0f);
  ScratchImage image;
  ASSERT_EQ(LoadFromHDRFile(Wide(good).c_str(), nullptr, image), S_OK);

  const size_t descriptors = OpenDescriptors();
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  const auto files = HostileFiles();
  ASSERT_EQ(files.size(), 39u);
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
  ASSERT_EQ(ReadFromHeap(ReaderKind::Hdr, good, here), S_OK);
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
      // Past the signal, the hard limit's SIGKILL is the CPU limit too.
      {decoder::kTestSpinPastSignal, {normal.imageBytes, 1, 600000}, kTimeout, "CPU time limit of 1 s"},
      {decoder::kTestGrow, {uint64_t(64) << 20, normal.cpuSeconds, 600000}, E_OUTOFMEMORY, "out of memory"},
      {decoder::kTestGarbage, normal, E_UNEXPECTED, "malformed answer"},
      {decoder::kTestEscape, normal, E_FAIL, "signal 31 (SIGSYS"},
      // The limit follows the announced size, far below the ceiling.
      {decoder::kTestGrowSmall, normal, E_OUTOFMEMORY, "out of memory"},
      {"no-such-mode", normal, E_FAIL, "exit code 2"},
  };
  TemporaryDirectory dir;
  const std::filesystem::path good = WriteGoodHdr(dir);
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

TEST(DecoderProcess, ADecodeStoppedAtTheWallLimitReportsItsPeakMemory) {
  TemporaryDirectory dir;
  const std::filesystem::path good = WriteGoodHdr(dir);
  const DecoderLimits normal = DefaultDecoderLimits();
  DecoderUsage usage;
  ScratchImage image;
  EXPECT_EQ(ReadInDecoderProcess(decoder::kTestHang, good, image, {normal.imageBytes, normal.cpuSeconds, 1000}, &usage),
            HResultFromWin32(1460));
  // The decoding process has at least its program and libraries resident.
  EXPECT_GT(usage.peakResidentBytes, uint64_t(1) << 20);
}

TEST(DecoderProcess, AReadThatHangsDelaysNoOtherRead) {
  TemporaryDirectory dir;
  const std::filesystem::path good = WriteGoodHdr(dir);
  lumivex::diagnostics::DebugOutputCapture debug;
  const DecoderLimits normal = DefaultDecoderLimits();
  std::atomic<bool> hangEnded = false;
  HRESULT hangResult = S_OK;
  std::thread hang([&] {
    ScratchImage image;
    hangResult = ReadInDecoderProcess(decoder::kTestHang, good, image, {normal.imageBytes, 3600, 3600 * 1000});
    hangEnded = true;
  });
  const pid_t server = OnlyChildOf(::getpid());
  const pid_t hanging = server > 0 ? OnlyChildOf(server) : -1;
  EXPECT_GT(hanging, 0) << "no decoding process";

  ScratchImage image;
  EXPECT_EQ(ReadInDecoderProcess("hdr", good, image), S_OK);
  EXPECT_FALSE(hangEnded) << "the hanging read ended first";
  // Killed from outside, as the system does when it runs out of memory.
  if (hanging > 0) ::kill(hanging, SIGKILL);
  hang.join();
  EXPECT_EQ(hangResult, E_FAIL) << std::hex << hangResult;
  const std::wstring text = debug.Text();
  EXPECT_NE(text.find(L"killed by signal 9 (SIGKILL"), std::wstring::npos) << std::string(text.begin(), text.end());
  EXPECT_EQ(text.find(L"CPU"), std::wstring::npos) << "a limit that did not stop it is named";
}

// The decoder server killed from outside, between two reads or during one:
// the read under way fails, and the next read starts a server again and works.
TEST(DecoderProcess, AfterTheServerIsKilledTheNextReadWorks) {
  TemporaryDirectory dir;
  const std::filesystem::path good = WriteGoodHdr(dir);
  const DecoderLimits normal = DefaultDecoderLimits();
  ScratchImage image;
  ASSERT_EQ(ReadInDecoderProcess("hdr", good, image), S_OK);
  const pid_t idle = OnlyChildOf(::getpid());
  ASSERT_GT(idle, 0) << "no decoder server";
  ASSERT_EQ(::kill(idle, SIGKILL), 0);
  // Dead before the next read, not dying while it is sent: its leader is a
  // zombie at once, but its socket stays open until its last thread has gone.
  ASSERT_TRUE(
      Eventually([&] { return StatusField(idle, "State").rfind("Z", 0) == 0 && StatusField(idle, "Threads") == "1"; }));
  EXPECT_EQ(ReadInDecoderProcess("hdr", good, image), S_OK) << "after the idle server was killed";

  HRESULT hangResult = S_OK;
  std::thread hang([&] {
    ScratchImage hung;
    hangResult = ReadInDecoderProcess(decoder::kTestHang, good, hung, {normal.imageBytes, 3600, 3600 * 1000});
  });
  const pid_t busy = OnlyChildOf(::getpid());
  const pid_t decoding = busy > 0 ? OnlyChildOf(busy) : -1;
  EXPECT_GT(decoding, 0) << "no decoding process";
  if (busy > 0) ::kill(busy, SIGKILL);
  hang.join();
  EXPECT_EQ(hangResult, E_FAIL) << std::hex << hangResult;
  EXPECT_EQ(ReadInDecoderProcess("hdr", good, image), S_OK) << "after the server was killed during a read";
}

void PutLittle(Bytes& b, uint64_t v, int size) {
  for (int i = 0; i < size; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A colour-mapped TGA of 4 x 1 pixels: four 24-bit palette entries, then
// `data` (8-bit indices, raw or in run-length packets).
Bytes MappedTga(const Bytes& data, bool rle) {
  Bytes b = {0, 1, static_cast<uint8_t>(rle ? 9 : 1)};
  PutLittle(b, 0, 2);  // first entry
  PutLittle(b, 4, 2);  // entries
  b.push_back(24);
  PutLittle(b, 0, 4);  // origin
  PutLittle(b, 4, 2);
  PutLittle(b, 1, 2);
  b.push_back(8);
  b.push_back(0x20);  // top row first
  for (uint8_t entry = 0; entry < 4; ++entry)
    b.insert(b.end(), {uint8_t(30 * entry + 3), uint8_t(30 * entry + 2), uint8_t(30 * entry + 1)});
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

TEST(DecoderProcess, ColourIndicesPastThePaletteAreRefused) {
  struct Case {
    const char* name;
    Bytes data;
    bool rle;
    std::vector<uint8_t> entries;  // the palette entries shown; empty: refused
  };
  const Case cases[] = {
      {"raw, in the palette", {0, 1, 2, 3}, false, {0, 1, 2, 3}},
      {"raw, one index past it", {0, 1, 4, 3}, false, {}},
      {"raw, the largest index", {0, 255, 1, 2}, false, {}},
      {"run-length, in the palette", {0x81, 3, 0x01, 2, 0}, true, {3, 3, 2, 0}},
      {"a run of an index past it", {0x83, 9}, true, {}},
      {"a raw packet with an index past it", {0x03, 0, 1, 2, 7}, true, {}},
      {"run-length, packets cut short", {0x81, 1}, true, {}},
  };
  TemporaryDirectory dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path path = dir / "mapped.tga";
    WriteFile(path, MappedTga(c.data, c.rle));
    lumivex::diagnostics::DebugOutputCapture debug;
    ScratchImage image;
    const HRESULT hr = LoadFromTGAFile(Wide(path).c_str(), nullptr, image);
    if (c.entries.empty()) {
      EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
      EXPECT_NE(debug.Text().find(L"bad header"), std::wstring::npos) << "refused before the library read it";
      continue;
    }
    ASSERT_EQ(hr, S_OK);
    const Image& read = *image.GetImage(0, 0, 0);
    ASSERT_EQ(read.format, DXGI_FORMAT_R8G8B8A8_UNORM);
    for (size_t x = 0; x < 4; ++x) {
      const uint8_t entry = c.entries[x];
      const uint8_t* pixel = BytePixel(read, x, 0);
      EXPECT_EQ(std::vector<uint8_t>(pixel, pixel + 4),
                (std::vector<uint8_t>{uint8_t(30 * entry + 1), uint8_t(30 * entry + 2), uint8_t(30 * entry + 3), 255}))
          << "pixel " << x;
    }
  }
  // The file the fault was found with: never read as an image.
  for (int i = 0; i < 3; ++i) {
    ScratchImage image;
    EXPECT_TRUE(FAILED(LoadFromTGAFile(Wide(kHostile / "tga-index-past-palette.tga").c_str(), nullptr, image)));
    EXPECT_EQ(image.GetPixels(), nullptr);
  }
}

// A TIFF of `side` x `side` 8-bit grey pixels in one strip: `entries` as
// (tag, type, count, value) in the file's byte order, followed by the strip.
struct TiffEntry {
  uint16_t tag, type;
  uint32_t count, value;
};

Bytes GreyTiff(bool bigEndian, const std::vector<TiffEntry>& entries, size_t stripBytes) {
  Bytes b;
  auto put = [&](uint64_t v, int size) {
    for (int i = 0; i < size; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * (bigEndian ? size - 1 - i : i))));
  };
  b.push_back(bigEndian ? 'M' : 'I');
  b.push_back(bigEndian ? 'M' : 'I');
  put(42, 2);
  put(8, 4);
  put(entries.size(), 2);
  for (const TiffEntry& e : entries) {
    put(e.tag, 2);
    put(e.type, 2);
    put(e.count, 4);
    put(e.value, e.type == 3 ? 2 : 4);
    if (e.type == 3) put(0, 2);
  }
  put(0, 4);
  for (size_t i = 0; i < stripBytes; ++i) b.push_back(static_cast<uint8_t>(16 * i));
  return b;
}

TEST(DecoderProcess, TiffDirectoriesMustFitTheFile) {
  // Entries of a sound 4 x 4 file; its strip follows the directory.
  constexpr uint32_t kStrip = 8 + 2 + 9 * 12 + 4;
  auto entries = [](uint32_t side, uint32_t compression, uint32_t offsets, uint32_t offset, uint32_t rows,
                    uint32_t bytes) {
    return std::vector<TiffEntry>{{256, 4, 1, side},        {257, 4, 1, side}, {258, 3, 1, 8},
                                  {259, 3, 1, compression}, {262, 3, 1, 1},    {273, 4, offsets, offset},
                                  {277, 3, 1, 1},           {278, 4, 1, rows}, {279, 4, 1, bytes}};
  };
  struct Case {
    const char* name;
    Bytes file;
    bool sound;
  };
  const Case cases[] = {
      {"sound", GreyTiff(false, entries(4, 1, 1, kStrip, 4, 16), 16), true},
      {"sound, big-endian", GreyTiff(true, entries(4, 1, 1, kStrip, 4, 16), 16), true},
      {"strip past the end", GreyTiff(false, entries(4, 1, 1, kStrip + 64, 4, 16), 16), false},
      {"strip running past the end", GreyTiff(false, entries(4, 1, 1, kStrip, 4, 17), 16), false},
      {"strip shorter than its rows", GreyTiff(false, entries(4, 1, 1, kStrip, 4, 12), 12), false},
      {"fewer strips than its rows need", GreyTiff(false, entries(4, 1, 1, kStrip, 1, 16), 16), false},
      {"16384 x 16384 stored in 16 bytes", GreyTiff(false, entries(16384, 1, 1, kStrip, 16384, 16), 16), false},
      {"16384 x 16384 deflated into 16 bytes", GreyTiff(false, entries(16384, 8, 1, kStrip, 16384, 16), 16), false},
  };
  TemporaryDirectory dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path path = dir / "grey.tif";
    WriteFile(path, c.file);
    lumivex::diagnostics::DebugOutputCapture debug;
    ScratchImage image;
    const HRESULT hr = ReadFromHeap(ReaderKind::Wic, path, image);
    if (!c.sound) {
      EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
      EXPECT_NE(debug.Text().find(L"bad header"), std::wstring::npos) << "refused before the library read it";
      continue;
    }
    ASSERT_EQ(hr, S_OK);
    const Image& read = *image.GetImage(0, 0, 0);
    ASSERT_EQ(read.width, 4u);
    ASSERT_EQ(read.height, 4u);
    EXPECT_EQ(read.pixels[read.rowPitch * 3 + BitsPerPixel(read.format) / 8 * 2], 16 * 14);
  }
  // A directory that starts past the end of the file.
  Bytes header = {'I', 'I', 42, 0, 0xFF, 0, 0, 0};
  WriteFile(dir / "nowhere.tif", header);
  ScratchImage image;
  EXPECT_TRUE(FAILED(ReadFromHeap(ReaderKind::Wic, dir / "nowhere.tif", image)));
}

TEST(DecoderProcess, GuardsRefuseCommonBrokenFilesInProcess) {
  // The files our own code refuses before a third-party decoder sees them;
  // the others (JPEG XR metadata and pixel formats, JPEG and PNG metadata)
  // are the decoder process's.
  const char* guarded[] = {
      "bmp-rle4-bad-length.bmp",
      "bmp-rle8-at-32-bits.bmp",
      "dds-bit-count-zero.dds",
      "dds-mip-count-all-ones.dds",
      "dds-rgb-red-mask-only.dds",
      "dds-rgb-zero-masks.dds",
      "jpeg-small-file-huge-frame.jpg",
      "png-cut-short.png",
      "png-text-chunk-claims-1700mb.png",
      "tga-palette-first-entry-too-high.tga",
      "tga-index-past-palette.tga",
      "tiff-small-file-huge-size.tif",
      "tiff-small-file-huge-float-size.tif",
      "jxr-divide-fault-in-lookup-tables.jxr",
  };
  for (const char* name : guarded) {
    SCOPED_TRACE(name);
    ScratchImage image;
    const HRESULT hr = ReadFromHeap(KindOf(name), kHostile / name, image);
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

// The size checked before a decode is the header-only answer: for every file
// of the corpora that opens it is the picture's, and a file it refuses the
// decode refuses alike.
TEST(DecoderProcess, TheHeaderAnswerAgreesWithTheDecodeForEveryCorpusFile) {
  std::vector<std::filesystem::path> files;
  for (const char* folder : {LUMIVEX_CORPUS_DIR, LUMIVEX_HOSTILE_DIR, LUMIVEX_VALID_DIR}) {
    for (const auto& entry : std::filesystem::directory_iterator(folder)) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  size_t opened = 0;
  for (const auto& path : files) {
    SCOPED_TRACE(path.filename().string());
    const std::string_view reader = ReaderName(KindOf(path));
    TexMetadata header{};
    const HRESULT headerHr = ReadHeaderInDecoderProcess(reader, path, header);
    ScratchImage image;
    const HRESULT hr = ReadInDecoderProcess(reader, path, image);
    if (FAILED(headerHr)) {
      EXPECT_EQ(hr, headerHr) << std::hex << hr << " " << headerHr;
      continue;
    }
    if (FAILED(hr)) continue;  // a sound header before unsound data
    ++opened;
    const Image& first = *image.GetImage(0, 0, 0);
    EXPECT_EQ(header.width, first.width);
    EXPECT_EQ(header.height, first.height);
  }
  // Most of the valid files, and the hostile ones that are whole.
  EXPECT_GT(opened, 200u);
}

// A program that ends without its static destructors ends its decoder server
// first, and waits for it: no child of the program is left, not even one for
// the system to collect, and a later read fails at once.
TEST(DecoderProcess, EndingTheServerLeavesNoChildBehind) {
  TemporaryDirectory dir;
  const std::filesystem::path good = WriteGoodHdr(dir, 4.0f);
  ScratchImage image;
  ASSERT_EQ(LoadFromHDRFile(Wide(good).c_str(), nullptr, image), S_OK);
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), 0) << "the server runs as a child of this process";
  EndDecoderServer();
  errno = 0;
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  EXPECT_NE(LoadFromHDRFile(Wide(good).c_str(), nullptr, image), S_OK);
}

}  // namespace
