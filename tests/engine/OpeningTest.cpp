// Opening image files: the picker, file types and names, and a corpus of
// malformed files for every accepted type.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <numeric>

#include "ImageFileHelpers.h"
#include "PanelTestSupport.h"
#include "engine/FileExtensions.h"
#include "platform/pickers/ScriptedFilePicker.h"

namespace enginetest {
namespace {

using namespace Lumivex;
using Windows::Storage::Pickers::PickerLocationId;
using Windows::Storage::Pickers::PickerViewMode;

// File places test files in the fixture root's "files" folder. Every case writes its inputs there.
class OpeningTest : public PickerPanelTest {
 protected:
  std::filesystem::path File(const std::string& name) { return root / "files" / name; }
};

TEST_F(OpeningTest, ThePickerOffersEveryReadableTypeAndACancelChangesNothing) {
  auto panel = MakeReadyPanel();
  // The scripted picker hands back the sample on the next open request.
  picker->Choose(SmallSamplePath());
  ASSERT_TRUE(Await(panel->LoadImageAsync()));
  ASSERT_TRUE(Process(*panel, MakeParameters()));
  // The newest recorded request shows how the panel configured the picker.
  const auto request = picker->OpenRequests().back();
  EXPECT_EQ(request.viewMode, PickerViewMode::Thumbnail);
  EXPECT_EQ(request.startLocation, PickerLocationId::PicturesLibrary);
  EXPECT_EQ(request.fileTypeFilter,
            (std::vector<std::wstring>{L".hdr", L".rgbe", L".pic", L".xyze", L".dds", L".tga", L".bmp", L".jpg",
                                       L".jpeg", L".png", L".tif", L".tiff", L".wdp", L".hdp", L".jxr"}));

  picker->Cancel();
  // A cancelled pick makes LoadImageAsync yield false and log the cancel line.
  EXPECT_FALSE(Await(panel->LoadImageAsync()));
  EXPECT_EQ(LogMessages(*panel).back(), L"Image loading cancelled");
  // Handing in no file takes the same cancel path and gives the same log line.
  EXPECT_FALSE(Await(panel->LoadImageFileAsync(std::nullopt)));  // nothing handed in
  EXPECT_EQ(LogMessages(*panel).back(), L"Image loading cancelled");
  // The sample opened before the cancel stays loaded, and a run on it still succeeds.
  EXPECT_EQ(panel->imageDetails.GetFileName(), L"studio");
  EXPECT_TRUE(Process(*panel, MakeParameters()));
  EXPECT_NE(LogMessages(*panel).back().find(L"Started computation. Parameters: "), std::wstring::npos);
}

TEST_F(OpeningTest, TypesIgnoreLetterCaseAndNamesKeepAllButTheLastDot) {
  auto panel = MakeReadyPanel();
  const std::vector<float> texels = Gradient(4, 2, 1.0f);
  struct Case {
    std::string file;
    const wchar_t* name;
    const wchar_t* type;
    DXGI_FORMAT format;
  };
  // The name is everything before the last dot, and the type keeps its letter case. A file named
  // only ".hdr" has an empty name. 8-bit types load as R8G8B8A8_UNORM, and the HDR and DDS files
  // as four-channel 32-bit float.
  const Case cases[] = {
      {"IMG_0001.JPG", L"IMG_0001", L".JPG", DXGI_FORMAT_R8G8B8A8_UNORM},
      {"scene.night.hdr", L"scene.night", L".hdr", DXGI_FORMAT_R32G32B32A32_FLOAT},
      {".hdr", L"", L".hdr", DXGI_FORMAT_R32G32B32A32_FLOAT},
      {"picture.Png", L"picture", L".Png", DXGI_FORMAT_R8G8B8A8_UNORM},
      {"frame.TGA", L"frame", L".TGA", DXGI_FORMAT_R8G8B8A8_UNORM},
      {"volume.dds", L"volume", L".dds", DXGI_FORMAT_R32G32B32A32_FLOAT},
  };
  for (const Case& c : cases) {
    WriteFloatImage(File(c.file), 4, 2, texels);
    ASSERT_TRUE(Open(*panel, File(c.file))) << c.file;
    EXPECT_EQ(panel->imageDetails.GetFileName(), c.name);
    EXPECT_EQ(panel->imageDetails.fileType, c.type);
    EXPECT_EQ(panel->imageDetails.format, c.format) << c.file;
    // The log line joins the name and type back together, in the letter case given.
    EXPECT_EQ(LogMessages(*panel).back(), L"Loaded image \"" + std::wstring(c.name) + c.type + L"\"");
  }
  // No type, or a type in no list: E_INVALIDARG.
  for (const std::string name : {"noext", "image.exr"}) {
    // Copies a valid Radiance file, so only its name decides the outcome.
    std::filesystem::copy_file(File("scene.night.hdr"), File(name));
    // A direct call reports E_INVALIDARG, while Open logs only the general error line.
    EXPECT_EQ(panel->LoadSourceTexture(panel->sourceTexture, nullptr, Windows::Storage::StorageFile(File(name))),
              E_INVALIDARG);
    EXPECT_FALSE(Open(*panel, File(name)));
    EXPECT_EQ(LogMessages(*panel).back(), L"An error occurred while trying to load an image");
  }
  // None of the opens leaves a temporary copy behind.
  EXPECT_TRUE(TemporaryFiles().empty());
}

// Emits the low `bytes` bytes of value, least significant first. For example, 65500 with 2 bytes
// gives 0xDC then 0xFF. Callers pass 2 or 4.
std::string LittleEndian(uint32_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  return out;
}

// Always emits four bytes, most significant first. For example, 13 gives 00 00 00 0D.
std::string BigEndian(uint32_t value) {
  std::string out;
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  return out;
}

// A header of the type's own layout that claims 100000 x 100000 pixels (65500
// for the 16-bit fields of TGA and JPEG), with a few bytes of data after it.
std::string HugeHeader(const std::wstring& type) {
  // The trailing bytes give a reader a little data past the header, so it reaches the size it was
  // told.
  const std::string tail(64, '\x7f');
  if (HasFileType(type, HdrExtensions)) return "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 100000 +X 100000\n" + tail;
  if (type == L".dds") {
    // The DDS header is laid out field by field, with 100000 in both the width and height fields.
    std::string h = "DDS " + LittleEndian(124, 4) + LittleEndian(0x100F, 4) + LittleEndian(100000, 4) +
                    LittleEndian(100000, 4) + LittleEndian(400000, 4) + std::string(4 + 4 + 44, '\0');
    h += LittleEndian(32, 4) + LittleEndian(0x41, 4) + std::string(4, '\0') + LittleEndian(32, 4) +
         LittleEndian(0xFF, 4) + LittleEndian(0xFF00, 4) + LittleEndian(0xFF0000, 4) + LittleEndian(0xFF000000, 4);
    h += LittleEndian(0x1000, 4) + std::string(16, '\0');
    return h + tail;
  }
  if (type == L".tga") {
    // 65500 is written as both the 16-bit width and height.
    return std::string("\0\0\2", 3) + std::string(9, '\0') + LittleEndian(65500, 2) + LittleEndian(65500, 2) +
           "\x20\x28" + tail;
  }
  if (type == L".bmp") {
    return "BM" + LittleEndian(0, 4) + LittleEndian(0, 4) + LittleEndian(54, 4) + LittleEndian(40, 4) +
           LittleEndian(100000, 4) + LittleEndian(100000, 4) + LittleEndian(1, 2) + LittleEndian(24, 2) +
           std::string(24, '\0') + tail;
  }
  if (type == L".png") {
    // Signature and an IHDR chunk (its CRC is not checked before the size).
    return "\x89PNG\r\n\x1a\n" + BigEndian(13) + "IHDR" + BigEndian(100000) + BigEndian(100000) + "\x08\x06" +
           std::string(3, '\0') + BigEndian(0) + tail;
  }
  if (type == L".jpg" || type == L".jpeg") {
    return std::string("\xFF\xD8\xFF\xC0\x00\x11\x08", 7) + "\xFF\xDC\xFF\xDC" +
           std::string("\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01", 10) + tail;
  }
  if (type == L".tif" || type == L".tiff") {
    // One IFD of width, length, bits per sample and photometric interpretation.
    std::string h = "II*" + std::string(1, '\0') + LittleEndian(8, 4) + LittleEndian(4, 2);
    // Each entry holds a tag, a field kind, a count of one, and the value in its four-byte slot.
    auto entry = [](uint16_t tag, uint16_t kind, uint32_t value) {
      return LittleEndian(tag, 2) + LittleEndian(kind, 2) + LittleEndian(1, 4) + LittleEndian(value, 4);
    };
    // The trailing zero is the next-IFD offset, which ends the chain after this one IFD.
    h += entry(256, 4, 100000) + entry(257, 4, 100000) + entry(258, 3, 8) + entry(262, 3, 1) + LittleEndian(0, 4);
    return h + tail;
  }
  // An empty result tells the caller to add no huge-header case for this type.
  return std::string();  // JPEG XR: its containers are covered by the other cases
}

TEST_F(OpeningTest, MalformedFilesOfEveryTypeFailCleanlyAndKeepThePreviousImage) {
  auto panel = MakeReadyPanel();
  ASSERT_TRUE(Open(*panel, SmallSamplePath()));
  ASSERT_TRUE(Process(*panel, MakeParameters()));

  rusage before{};
  // Peak resident size before the corpus is read, to bound the growth later.
  getrusage(RUSAGE_SELF, &before);
  std::vector<std::wstring> types;
  // Every accepted extension from the four lists is tried in turn.
  for (const ExtensionList* list : {&HdrExtensions, &DdsExtensions, &TgaExtensions, &WicExtensions}) {
    types.insert(types.end(), list->begin(), list->end());
  }
  const std::vector<float> texels = Gradient(16, 8, 2.0f);
  int index = 0;
  for (const std::wstring& type : types) {
    // The extensions are ASCII, so a plain narrowing copy gives the file suffix.
    const std::string ext(type.begin(), type.end());
    // A valid file of the type, to truncate.
    const auto valid = File("valid" + ext);
    WriteFloatImage(valid, 16, 8, texels);
    const std::string validBytes = ReadBytes(valid);
    // A valid file over 16 bytes still leaves a truncated half with real content.
    ASSERT_GT(validBytes.size(), 16u) << ext;

    std::vector<std::pair<std::string, std::filesystem::path>> corpus;
    auto add = [&](const std::string& what, const std::string& bytes) {
      // index keeps counting across types, so no two case files share a name.
      const auto path = File("case" + std::to_string(index++) + ext);
      WriteBytes(path, bytes);
      corpus.emplace_back(what, path);
    };
    add("empty", "");
    add("truncated", validBytes.substr(0, validBytes.size() / 2));
    add("wrong magic", std::string(256, 'X'));
    if (const std::string huge = HugeHeader(type); !huge.empty()) add("huge header", huge);
    const auto directory = File("directory" + std::to_string(index++) + ext);
    std::filesystem::create_directory(directory);
    corpus.emplace_back("directory", directory);
    const auto fifo = File("fifo" + std::to_string(index++) + ext);
    // A FIFO has no writer here. A reader that opened it in blocking mode would wait indefinitely,
    // so a pass shows the open does not block on it.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    corpus.emplace_back("fifo", fifo);

    for (const auto& [what, path] : corpus) {
      SCOPED_TRACE(ext + " " + what);
      // Directories and FIFOs skip the direct call. Regular files must fail with a code other than
      // E_ACCESSDENIED.
      if (what != "directory" && what != "fifo") {
        const HRESULT hr = panel->LoadSourceTexture(panel->sourceTexture, nullptr, Windows::Storage::StorageFile(path));
        EXPECT_TRUE(FAILED(hr) && hr != E_ACCESSDENIED) << std::hex << hr;
      }
      const size_t lines = LogMessages(*panel).size();
      EXPECT_FALSE(Open(*panel, path));
      const std::vector<std::wstring> log = LogMessages(*panel);
      // Each failed open adds exactly one log line.
      ASSERT_EQ(log.size(), lines + 1);
      EXPECT_EQ(log.back(), L"An error occurred while trying to load an image");
      EXPECT_TRUE(TemporaryFiles().empty()) << "a temporary copy is left behind";
      EXPECT_TRUE(panel->imageLoaded);
      EXPECT_EQ(panel->imageDetails.GetFileName(), L"studio");
      // The previous image stays in use, still named studio and still 128 pixels wide.
      EXPECT_EQ(panel->inputTexture.GetWidth(), 128u);
    }
  }
  // Nothing was allocated for the sizes the headers claim (the smallest claims 16 GB).
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  // On Linux ru_maxrss is in kilobytes, so growth must stay under 512 MB.
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 512L * 1024) << "kilobytes";
  EXPECT_TRUE(Process(*panel, MakeParameters()));
  EXPECT_NE(LogMessages(*panel).back().find(L"Started computation. Parameters: "), std::wstring::npos);
  // The details view is still available after all the failures.
  EXPECT_NE(panel->GetImageDetailsView(), nullptr);
  // The next open of a good file takes its image, and a run on it works.
  const auto good = File("good.hdr");
  WriteFloatImage(good, 16, 8, texels);
  ASSERT_TRUE(Open(*panel, good));
  EXPECT_EQ(panel->imageDetails.GetFileName(), L"good");
  EXPECT_EQ(panel->inputTexture.GetWidth(), 16u);
  EXPECT_TRUE(Process(*panel, MakeParameters()));
  EXPECT_NE(LogMessages(*panel).back().find(L"Started computation. Parameters: "), std::wstring::npos);
}

// Every file of the hostile corpus (files that crashed, hung or bloated the
// program when read in-process) fails like any broken file: one error line,
// the previous image still in use, no copy left, and the program keeps its
// descriptors and its memory.
TEST_F(OpeningTest, HostileFilesFailCleanlyAndLeaveTheProgramAsItWas) {
  auto panel = MakeReadyPanel();
  ASSERT_TRUE(Open(*panel, SmallSamplePath()));
  ASSERT_TRUE(Process(*panel, MakeParameters()));

  // Counts open descriptors by listing /proc/self/fd. The iterator's own descriptor is included in
  // both counts alike.
  auto descriptors = [] {
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
    return count;
  };
  const size_t before = descriptors();
  rusage start{};
  getrusage(RUSAGE_SELF, &start);
  std::vector<std::filesystem::path> corpus;
  for (const auto& entry : std::filesystem::directory_iterator(LUMIVEX_HOSTILE_DIR)) corpus.push_back(entry.path());
  // Sorting keeps the order and trace labels stable, and the exact count of 39 catches a missing
  // or extra corpus file.
  std::sort(corpus.begin(), corpus.end());
  ASSERT_EQ(corpus.size(), 39u);
  for (const auto& hostile : corpus) {
    SCOPED_TRACE(hostile.filename().string());
    const auto path = File(hostile.filename().string());
    // Works on a copy, so the corpus originals stay untouched.
    std::filesystem::copy_file(hostile, path);
    const size_t lines = LogMessages(*panel).size();
    EXPECT_FALSE(Open(*panel, path));
    const std::vector<std::wstring> log = LogMessages(*panel);
    ASSERT_EQ(log.size(), lines + 1);
    EXPECT_EQ(log.back(), L"An error occurred while trying to load an image");
    EXPECT_TRUE(TemporaryFiles().empty()) << "a temporary copy is left behind";
    EXPECT_EQ(panel->imageDetails.GetFileName(), L"studio");
  }
  rusage end{};
  getrusage(RUSAGE_SELF, &end);
  // Descriptor count must be back where it started after all 39 failures.
  EXPECT_EQ(descriptors(), before);
  // The headers claim up to 16384 x 16384 pixels and a 1.7 GB text chunk.
  EXPECT_LT(end.ru_maxrss - start.ru_maxrss, 64L * 1024) << "kilobytes";
  EXPECT_TRUE(Process(*panel, MakeParameters()));
  EXPECT_NE(LogMessages(*panel).back().find(L"Started computation. Parameters: "), std::wstring::npos);
}

TEST_F(OpeningTest, AFileThatAlreadyLivesWhereItsCopyWouldIsReadInPlaceAndKept) {
  auto panel = MakeReadyPanel();
  // The temporary folder may not exist yet, so it is created before the file is placed in it.
  std::filesystem::create_directories(TemporaryFolder());
  const auto kept = TemporaryFolder() / "memorial.hdr";
  WriteFloatImage(kept, 4, 2, Gradient(4, 2, 3.0f));
  const std::string bytes = ReadBytes(kept);
  ASSERT_TRUE(Open(*panel, kept));
  EXPECT_EQ(LogMessages(*panel).back(), L"Loaded image \"memorial.hdr\"");
  EXPECT_EQ(panel->imageDetails.width, 4u);
  ASSERT_TRUE(std::filesystem::exists(kept)) << "the user's file was deleted";
  // The file opened in place keeps both its existence and its exact bytes.
  EXPECT_EQ(ReadBytes(kept), bytes);

  // A failed open of such a file keeps it too.
  const auto broken = TemporaryFolder() / "broken.hdr";
  // The header promises 2 × 2 pixels but no pixel data follows, so loading fails.
  WriteBytes(broken, "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 2 +X 2\n");
  EXPECT_FALSE(Open(*panel, broken));
  EXPECT_EQ(LogMessages(*panel).back(), L"An error occurred while trying to load an image");
  EXPECT_TRUE(std::filesystem::exists(broken)) << "the user's file was deleted";
  // The image that was read in place stays the current one after the failure.
  EXPECT_EQ(panel->imageDetails.GetFileName(), L"memorial");

  // Elsewhere a file still goes through a copy that is removed afterwards.
  std::filesystem::remove(kept);
  std::filesystem::remove(broken);
  WriteFloatImage(File("memorial.hdr"), 4, 2, Gradient(4, 2, 1.0f));
  ASSERT_TRUE(Open(*panel, File("memorial.hdr")));
  EXPECT_TRUE(std::filesystem::exists(File("memorial.hdr")));
  // The source file stays, and the temporary copy made from it is gone.
  EXPECT_TRUE(TemporaryFiles().empty()) << "the temporary copy is left behind";
}

// A 4 x 2 DDS file of `format` whose every texel holds `texel`.
void WriteDds(const std::filesystem::path& path, DXGI_FORMAT format, const std::string& texel) {
  std::string pixels;
  for (int i = 0; i < 8; ++i) pixels += texel;
  // Row pitch is four texels and slice pitch is all eight texels. The Image points into pixels,
  // which outlives the save.
  const DirectX::Image image{4, 2, format, 4 * texel.size(), pixels.size(), reinterpret_cast<uint8_t*>(pixels.data())};
  DirectX::TexMetadata metadata;
  metadata.width = 4;
  metadata.height = 2;
  metadata.format = format;
  ASSERT_EQ(DirectX::SaveToDDSFile(&image, 1, metadata, DirectX::DDS_FLAGS_NONE, path.wstring().c_str()), S_OK);
}

// Each listed value becomes one char of the result.
std::string Bytes(std::initializer_list<uint8_t> bytes) { return std::string(bytes.begin(), bytes.end()); }

// Appends each value's raw object bytes in host byte order. For example, uint16_t 0x8000 on a
// little-endian host gives 00 80.
template <class T>
std::string Values(std::initializer_list<T> values) {
  std::string bytes;
  for (const T value : values) bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
  return bytes;
}

TEST_F(OpeningTest, DdsFormatsTheShadersCannotReadAsFloatAreRefusedAndKeepThePreviousImage) {
  auto panel = MakeReadyPanel();
  WriteFloatImage(File("previous.hdr"), 4, 2, Gradient(4, 2, 1.0f));
  ASSERT_TRUE(Open(*panel, File("previous.hdr")));
  struct Case {
    const char* name;
    DXGI_FORMAT format;
    std::string texel;
    float red;  // the statistics' largest red value; negative: refused
  };
  // Integer, typeless and depth formats are expected to be refused. The normalised and float
  // formats below them open.
  const Case cases[] = {
      {"R8G8B8A8_UINT", DXGI_FORMAT_R8G8B8A8_UINT, Bytes({200, 100, 50, 255}), -1},
      {"R8G8B8A8_SINT", DXGI_FORMAT_R8G8B8A8_SINT, Bytes({100, 50, 25, 127}), -1},
      {"R16G16B16A16_UINT", DXGI_FORMAT_R16G16B16A16_UINT, Values<uint16_t>({900, 500, 100, 1}), -1},
      {"R16G16B16A16_SINT", DXGI_FORMAT_R16G16B16A16_SINT, Values<int16_t>({900, -500, 100, 1}), -1},
      {"R32_UINT", DXGI_FORMAT_R32_UINT, Values<uint32_t>({7}), -1},
      {"R32_SINT", DXGI_FORMAT_R32_SINT, Values<int32_t>({-7}), -1},
      {"R32G32B32A32_UINT", DXGI_FORMAT_R32G32B32A32_UINT, Values<uint32_t>({1, 2, 3, 4}), -1},
      {"R10G10B10A2_UINT", DXGI_FORMAT_R10G10B10A2_UINT, Values<uint32_t>({0xC0100401u}), -1},
      {"R8G8B8A8_TYPELESS", DXGI_FORMAT_R8G8B8A8_TYPELESS, Bytes({200, 100, 50, 255}), -1},
      {"R32_TYPELESS", DXGI_FORMAT_R32_TYPELESS, Values<float>({0.5f}), -1},
      {"D32_FLOAT", DXGI_FORMAT_D32_FLOAT, Values<float>({0.5f}), -1},
      // Formats the shaders read as float open, and their statistics see the pixels.
      {"R8G8B8A8_UNORM", DXGI_FORMAT_R8G8B8A8_UNORM, Bytes({0x80, 0x40, 0x20, 0xFF}), 128.0f / 255.0f},
      {"B8G8R8A8_UNORM", DXGI_FORMAT_B8G8R8A8_UNORM, Bytes({0x20, 0x40, 0x80, 0xFF}), 128.0f / 255.0f},
      {"R16_UNORM", DXGI_FORMAT_R16_UNORM, Values<uint16_t>({0x8000}), 32768.0f / 65535.0f},
      // Half 1.5, 0.5, 0.25 and 1.
      {"R16G16B16A16_FLOAT", DXGI_FORMAT_R16G16B16A16_FLOAT, Values<uint16_t>({0x3E00, 0x3800, 0x3400, 0x3C00}), 1.5f},
      {"R32_FLOAT", DXGI_FORMAT_R32_FLOAT, Values<float>({2.5f}), 2.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = File(std::string(c.name) + ".dds");
    WriteDds(file, c.format, c.texel);
    const bool opened = Open(*panel, file);
    EXPECT_TRUE(TemporaryFiles().empty()) << "a temporary copy is left behind";
    if (c.red < 0) {
      EXPECT_FALSE(opened);
      EXPECT_EQ(LogMessages(*panel).back(), L"An error occurred while trying to load an image");
      EXPECT_EQ(panel->imageDetails.GetFileName(), L"previous");
      // The previous Radiance image stays, still as four-channel 32-bit float.
      EXPECT_EQ(panel->imageDetails.format, DXGI_FORMAT_R32G32B32A32_FLOAT);
      continue;
    }
    ASSERT_TRUE(opened);
    EXPECT_EQ(panel->imageDetails.format, c.format);
    // The statistics come from a run, so a run is needed before reading them.
    ASSERT_TRUE(Process(*panel, MakeParameters()));
    const auto view = panel->GetImageDetailsView();
    ASSERT_NE(view, nullptr);
    // The conversion to float is exact up to the GPU's rounding of the normalised value.
    EXPECT_NEAR(view->MaxRed()->Red(), c.red, 1e-6f);
    EXPECT_NEAR(view->MinRed()->Red(), c.red, 1e-6f);
    // Previous for the next refused case.
    ASSERT_TRUE(Open(*panel, File("previous.hdr")));
  }
}

}  // namespace
}  // namespace enginetest
