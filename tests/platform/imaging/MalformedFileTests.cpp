// Every accepted file type against a corpus of broken inputs: each must fail
// with an HRESULT, leave the image empty, and neither hang nor allocate for
// the size a header merely claims.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "ImagingTestSupport.h"
#include "platform/storage/Win32Errors.h"

using namespace DirectX;
using namespace imaging_test;

namespace {

using Bytes = std::vector<uint8_t>;

// Writes the low `size` bytes of `v` least significant first, so Put(b, 0x1234, 2) appends 0x34
// then 0x12; a value wider than `size` bytes loses its high bytes.
void Put(Bytes& b, uint32_t v, int size) {
  for (int i = 0; i < size; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// Same bytes in the opposite order, most significant first, as PNG and JPEG store their fields.
void PutBigEndian(Bytes& b, uint32_t v, int size) {
  for (int i = size - 1; i >= 0; --i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// Appends the characters without the terminating nul, so header text can be joined piece by piece.
void Put(Bytes& b, const char* text) { b.insert(b.end(), text, text + std::strlen(text)); }

// The reflected CRC-32 that PNG stores after each chunk, computed bit by bit; with a wrong value a
// decoder could reject the chunk before ever reading the claimed size.
uint32_t Crc32(const uint8_t* data, size_t size) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    // `0u - (crc & 1u)` is all ones when the low bit is set and zero otherwise, so the polynomial
    // is XORed in without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// Headers that claim an image of `side` x `side` pixels, followed by a little data.
Bytes RadianceHeader(uint32_t side) {
  Bytes b;
  Put(b, "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y ");
  Put(b, std::to_string(side).c_str());
  Put(b, " +X ");
  Put(b, std::to_string(side).c_str());
  Put(b, "\n");
  // 64 filler bytes stand for pixel data, far less than any claimed side needs.
  b.resize(b.size() + 64, 0x80);
  return b;
}

Bytes DdsHeader(uint32_t side) {
  Bytes b;
  Put(b, "DDS ");
  Put(b, 124, 4);
  Put(b, 0x100F, 4);
  Put(b, side, 4);
  Put(b, side, 4);
  // The pitch is side * 4 bytes; for 100000 that is 400000, which still fits the 32-bit field.
  Put(b, side * 4, 4);
  b.resize(b.size() + 4 + 4 + 44, 0);  // depth, mip count, reserved
  Put(b, 32, 4);                       // pixel format: RGBA masks
  Put(b, 0x41, 4);
  Put(b, 0, 4);
  Put(b, 32, 4);
  for (uint32_t mask : {0xFFu, 0xFF00u, 0xFF0000u, 0xFF000000u}) Put(b, mask, 4);
  Put(b, 0x1000, 4);
  b.resize(b.size() + 16 + 64, 0);
  return b;
}

// Width and height are stored in 16 bits, so a claimed 100000 becomes 100000 & 0xFFFF = 34464,
// while 65535 is kept exactly.
Bytes TgaHeader(uint32_t side) {
  Bytes b = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  Put(b, side, 2);
  Put(b, side, 2);
  b.push_back(32);
  b.push_back(8);
  b.resize(b.size() + 64, 0x11);
  return b;
}

// 54 bytes of headers (14 file plus 40 info) and then 64 filler bytes, so the stated file size of
// 54 + 64 matches what is written.
Bytes BmpHeader(uint32_t side) {
  Bytes b;
  Put(b, "BM");
  Put(b, 54 + 64, 4);
  Put(b, 0, 4);
  Put(b, 54, 4);
  Put(b, 40, 4);
  Put(b, side, 4);
  Put(b, side, 4);
  Put(b, 1, 2);
  Put(b, 24, 2);
  // The fields written so far fill 16 of the 40 info-header bytes; these 24 zeros complete it.
  b.resize(b.size() + 24, 0);
  b.resize(b.size() + 64, 0x22);
  return b;
}

// The signature, an IHDR chunk and an IEND chunk with no pixel chunk between them, so only the
// dimensions are claimed.
Bytes PngHeader(uint32_t side) {
  Bytes b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes ihdr;
  Put(ihdr, "IHDR");
  PutBigEndian(ihdr, side, 4);
  PutBigEndian(ihdr, side, 4);
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
  // 13 is the IHDR data length: two 4-byte dimensions and the five single bytes, not counting the
  // chunk type that the CRC also covers.
  PutBigEndian(b, 13, 4);
  b.insert(b.end(), ihdr.begin(), ihdr.end());
  PutBigEndian(b, Crc32(ihdr.data(), ihdr.size()), 4);
  Bytes iend;
  Put(iend, "IEND");
  PutBigEndian(b, 0, 4);
  b.insert(b.end(), iend.begin(), iend.end());
  PutBigEndian(b, Crc32(iend.data(), iend.size()), 4);
  return b;
}

Bytes JpegHeader(uint32_t side) {
  Bytes b = {0xFF, 0xD8, 0xFF, 0xC0};
  // Segment length 17 = 2 for the length itself + 1 precision + 2 + 2 dimensions + 1 component
  // count + 3 components of 3 bytes.
  PutBigEndian(b, 17, 2);
  b.push_back(8);
  // Like the TGA sides, a 16-bit field: 100000 is written as 34464.
  PutBigEndian(b, side, 2);
  PutBigEndian(b, side, 2);
  b.insert(b.end(), {3, 1, 0x11, 0, 2, 0x11, 0, 3, 0x11, 0, 0xFF, 0xD9});
  return b;
}

// A little-endian TIFF whose one directory at offset 8 takes 2 + 9 * 12 + 4 bytes, ending at 122,
// so the strip offset of 200 lands in the 0x33 filler of a 256-byte file.
Bytes TiffHeader(uint32_t side) {
  Bytes b = {'I', 'I', 42, 0};
  Put(b, 8, 4);
  const std::array<std::array<uint32_t, 3>, 9> entries = {{{256, 4, side},
                                                           {257, 4, side},
                                                           {258, 3, 8},
                                                           {259, 3, 1},
                                                           {262, 3, 1},
                                                           {273, 4, 200},
                                                           {277, 3, 1},
                                                           {278, 4, side},
                                                           {279, 4, side}}};
  Put(b, entries.size(), 2);
  for (const auto& [tag, type, value] : entries) {
    Put(b, tag, 2);
    Put(b, type, 2);
    Put(b, 1, 4);
    // Type 3 values take 2 bytes plus 2 of padding so each entry stays 12 bytes.
    Put(b, value, type == 3 ? 2 : 4);
    if (type == 3) Put(b, 0, 2);
  }
  Put(b, 0, 4);
  b.resize(256, 0x33);
  return b;
}

struct FileType {
  const char* extension;
  std::function<HRESULT(const std::wstring&, ScratchImage&)> load;
  std::function<HRESULT(const Image&, const std::wstring&)> save;
  // Without a header only the empty, wrong-magic, truncated, folder, FIFO and missing cases run.
  std::function<Bytes(uint32_t)> header;  // null: no crafted header for this type
};

HRESULT LoadWic(const std::wstring& p, ScratchImage& i) {
  return LoadFromWICFile(p.c_str(), WIC_FLAGS_NONE, nullptr, i);
}
HRESULT LoadHdr(const std::wstring& p, ScratchImage& i) { return LoadFromHDRFile(p.c_str(), nullptr, i); }
auto SaveWic(WICCodecs codec) {
  // The codec is captured by value, so each returned saver keeps its own.
  return [codec](const Image& i, const std::wstring& p) {
    return SaveToWICFile(i, WIC_FLAGS_NONE, GetWICCodec(codec), p.c_str());
  };
}
HRESULT SaveHdr(const Image& i, const std::wstring& p) { return SaveToHDRFile(i, p.c_str()); }

std::vector<FileType> AcceptedTypes() {
  auto loadDds = [](const std::wstring& p, ScratchImage& i) {
    return LoadFromDDSFile(p.c_str(), DDS_FLAGS_NONE, nullptr, i);
  };
  auto saveDds = [](const Image& i, const std::wstring& p) {
    // Only the width and height of `i` are used; the file holds an 8-bit RGBA image of that size
    // filled with 0x5A.
    ScratchImage bytes;
    bytes.Initialize2D(DXGI_FORMAT_R8G8B8A8_UNORM, i.width, i.height, 1, 1);
    std::memset(bytes.GetPixels(), 0x5A, bytes.GetPixelsSize());
    return SaveToDDSFile(bytes.GetImages(), 1, bytes.GetMetadata(), DDS_FLAGS_NONE, p.c_str());
  };
  auto loadTga = [](const std::wstring& p, ScratchImage& i) { return LoadFromTGAFile(p.c_str(), nullptr, i); };
  auto saveTga = [](const Image& i, const std::wstring& p) { return SaveToTGAFile(i, p.c_str()); };
  return {
      {".dds", loadDds, saveDds, DdsHeader},
      {".tga", loadTga, saveTga, TgaHeader},
      {".hdr", LoadHdr, SaveHdr, RadianceHeader},
      {".rgbe", LoadHdr, SaveHdr, RadianceHeader},
      {".pic", LoadHdr, SaveHdr, RadianceHeader},
      {".xyze", LoadHdr, SaveHdr, RadianceHeader},
      {".bmp", LoadWic, SaveWic(WIC_CODEC_BMP), BmpHeader},
      {".jpg", LoadWic, SaveWic(WIC_CODEC_JPEG), JpegHeader},
      {".jpeg", LoadWic, SaveWic(WIC_CODEC_JPEG), JpegHeader},
      {".png", LoadWic, SaveWic(WIC_CODEC_PNG), PngHeader},
      {".tif", LoadWic, SaveWic(WIC_CODEC_TIFF), TiffHeader},
      {".tiff", LoadWic, SaveWic(WIC_CODEC_TIFF), TiffHeader},
      {".wdp", LoadWic, SaveWic(WIC_CODEC_WMP), nullptr},
      {".hdp", LoadWic, SaveWic(WIC_CODEC_WMP), nullptr},
      {".jxr", LoadWic, SaveWic(WIC_CODEC_WMP), nullptr},
  };
}

void WriteBytes(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Lets gtest print a parameter as its extension rather than as raw bytes.
void PrintTo(const FileType& type, std::ostream* os) { *os << type.extension; }

class MalformedFiles : public testing::TestWithParam<FileType> {
 protected:
  // A rejection needs all three: a failing HRESULT, no images and no pixel buffer left behind.
  void ExpectRejected(const std::filesystem::path& path, const char* what) {
    ScratchImage image;
    HRESULT hr = GetParam().load(Wide(path), image);
    EXPECT_TRUE(FAILED(hr)) << what << " " << path;
    EXPECT_EQ(image.GetImageCount(), 0u) << what;
    EXPECT_EQ(image.GetPixels(), nullptr) << what;
  }
  TemporaryDirectory dir;
};

TEST_P(MalformedFiles, AreRejected) {
  const FileType& type = GetParam();
  const std::string ext = type.extension;

  WriteBytes(dir / ("empty" + ext), {});
  ExpectRejected(dir / ("empty" + ext), "empty");

  Bytes garbage(200);
  // A fixed byte pattern, so a failure repeats from run to run.
  for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<uint8_t>(i * 37 + 11);
  WriteBytes(dir / ("magic" + ext), garbage);
  ExpectRejected(dir / ("magic" + ext), "wrong magic");

  // A good file of the type, then cut to half its length.
  ScratchImage source = MakeFloatImage(2.0f);
  const std::filesystem::path good = dir / ("good" + ext);
  ASSERT_EQ(type.save(*source.GetImage(0, 0, 0), Wide(good)), S_OK);
  ScratchImage check;
  // The uncut file must load first, so that the later failure comes from the cut and not from the
  // saver.
  ASSERT_EQ(type.load(Wide(good), check), S_OK) << "the uncut file must read";
  std::filesystem::copy_file(good, dir / ("cut" + ext));
  std::filesystem::resize_file(dir / ("cut" + ext), std::filesystem::file_size(good) / 2);
  ExpectRejected(dir / ("cut" + ext), "truncated");

  if (type.header) {
    WriteBytes(dir / ("huge" + ext), type.header(100000));
    ExpectRejected(dir / ("huge" + ext), "100000 x 100000");
    WriteBytes(dir / ("wide" + ext), type.header(65535));
    ExpectRejected(dir / ("wide" + ext), "65535 x 65535");
  }

  std::filesystem::create_directory(dir / ("folder" + ext));
  ExpectRejected(dir / ("folder" + ext), "folder");
  // Opening a FIFO for reading blocks until a writer appears, so a loader that opens it plainly
  // would hang here.
  ASSERT_EQ(mkfifo((dir / ("pipe" + ext)).c_str(), 0600), 0);
  ExpectRejected(dir / ("pipe" + ext), "FIFO");  // must not block
  // This path is never created.
  ExpectRejected(dir / ("missing" + ext), "missing");
}

// `extension + 1` drops the leading dot, giving test names such as "dds".
INSTANTIATE_TEST_SUITE_P(AcceptedTypes, MalformedFiles, testing::ValuesIn(AcceptedTypes()),
                         [](const auto& info) { return std::string(info.param.extension + 1); });

TEST(MalformedFilesBudget, SizeLimitsAreCheckedBeforeAllocating) {
  TemporaryDirectory dir;
  ScratchImage image;
  // Within the side limit, but 16000 x 16000 float pixels exceed the byte budget.
  WriteBytes(dir / "budget.hdr", RadianceHeader(16000));
  EXPECT_EQ(LoadHdr(Wide(dir / "budget.hdr"), image), E_FILE_TOO_LARGE);
  WriteBytes(dir / "huge.hdr", RadianceHeader(100000));
  EXPECT_EQ(LoadHdr(Wide(dir / "huge.hdr"), image), E_FILE_TOO_LARGE);
  WriteBytes(dir / "huge.dds", DdsHeader(100000));
  EXPECT_EQ(LoadFromDDSFile(Wide(dir / "huge.dds").c_str(), DDS_FLAGS_NONE, nullptr, image), E_FILE_TOO_LARGE);
  // 16384 * 16384 pixels at 16 bytes each is 2^32 bytes, which is refused as out of memory.
  EXPECT_EQ(image.Initialize2D(DXGI_FORMAT_R32G32B32A32_FLOAT, 16384, 16384, 1, 1), E_OUTOFMEMORY);
  // One pixel wider than 16384 is refused as an invalid argument regardless of the byte count.
  EXPECT_EQ(image.Initialize2D(DXGI_FORMAT_R32G32B32A32_FLOAT, 16385, 1, 1, 1), E_INVALIDARG);
}

}  // namespace
