// Writers on a file system that takes fewer bytes than they write: every
// writer reports the failure, removes what it wrote, and the process goes on.
// The limit on the file size is the kernel's own (what a full disk does to a
// write), so it reaches any code that writes, the codecs' own included.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cerrno>
#include <functional>
#include <random>

#include "ImagingTestSupport.h"
#include "platform/storage/FileWriting.h"

using namespace DirectX;
using namespace imaging_test;

namespace {

struct Writer {
  const char* name;
  const char* file;
  std::function<HRESULT(const Image&, const std::wstring&)> save;
};

std::vector<Writer> AllWriters() {
  const auto wic = [](WICCodecs codec) {
    return [codec](const Image& image, const std::wstring& path) {
      return SaveToWICFile(image, WIC_FLAGS_NONE, GetWICCodec(codec), path.c_str());
    };
  };
  return {
      {"DDS", "out.dds",
       [](const Image& image, const std::wstring& path) {
         TexMetadata metadata;
         metadata.width = image.width;
         metadata.height = image.height;
         metadata.format = image.format;
         return SaveToDDSFile(&image, 1, metadata, DDS_FLAGS_NONE, path.c_str());
       }},
      {"TGA", "out.tga",
       [](const Image& image, const std::wstring& path) { return SaveToTGAFile(image, path.c_str()); }},
      {"HDR", "out.hdr",
       [](const Image& image, const std::wstring& path) { return SaveToHDRFile(image, path.c_str()); }},
      {"BMP", "out.bmp", wic(WIC_CODEC_BMP)},
      {"JPEG", "out.jpg", wic(WIC_CODEC_JPEG)},
      {"PNG", "out.png", wic(WIC_CODEC_PNG)},
      {"TIFF", "out.tif", wic(WIC_CODEC_TIFF)},
      {"JPEG XR", "out.jxr", wic(WIC_CODEC_WMP)},
  };
}

// 64 x 64 pixels of noise: no writer packs it into the few bytes allowed.
ScratchImage NoiseImage() {
  ScratchImage image;
  image.Initialize2D(DXGI_FORMAT_R32G32B32A32_FLOAT, 64, 64, 1, 1);
  std::mt19937 random(7);
  std::uniform_real_distribution<float> value(0.0f, 1.0f);
  auto* pixels = reinterpret_cast<float*>(image.GetPixels());
  for (size_t i = 0; i < 64 * 64 * 4; ++i) pixels[i] = value(random);
  return image;
}

constexpr rlim_t kRoom = 1024;  // bytes a file may hold

// While it lives, files of this process take at most kRoom bytes: a write
// past that fails with EFBIG, as one on a full disk fails with ENOSPC.
class FileSizeLimit {
 public:
  FileSizeLimit() {
    previousSignal_ = signal(SIGXFSZ, SIG_IGN);  // else the write would end the process
    getrlimit(RLIMIT_FSIZE, &previous_);
    rlimit limited = previous_;
    limited.rlim_cur = kRoom;
    setrlimit(RLIMIT_FSIZE, &limited);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &previous_);
    signal(SIGXFSZ, previousSignal_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit previous_{};
  sighandler_t previousSignal_;
};

TEST(WriterFailures, AFileSystemThatTakesTooFewBytesFailsEveryWriterAndEndsNothing) {
  TemporaryDirectory dir;
  const ScratchImage noise = NoiseImage();
  for (const Writer& writer : AllWriters()) {
    const auto path = dir / writer.file;
    // Without the limit the writer works, so the limit is what fails it.
    ASSERT_EQ(writer.save(*noise.GetImage(0, 0, 0), Wide(path)), S_OK) << writer.name;
    ASSERT_GT(std::filesystem::file_size(path), kRoom) << writer.name;
    std::filesystem::remove(path);
    HRESULT hr = S_OK;
    {
      FileSizeLimit limit;
      hr = writer.save(*noise.GetImage(0, 0, 0), Wide(path));
    }
    EXPECT_TRUE(FAILED(hr)) << writer.name << ": a cut-short file was reported as written";
    EXPECT_FALSE(std::filesystem::exists(path)) << writer.name << ": the cut-short file stays";
  }
}

TEST(WriterFailures, AFailedFlushToTheDiskFailsEveryWriter) {
  TemporaryDirectory dir;
  const ScratchImage noise = NoiseImage();
  for (const int flushError : {EIO, ENOSPC}) {
    for (const Writer& writer : AllWriters()) {
      const auto path = dir / writer.file;
      Windows::Storage::SetWriteFaultForTesting(Windows::Storage::WriteFault{SIZE_MAX, 0, flushError, 0});
      const HRESULT hr = writer.save(*noise.GetImage(0, 0, 0), Wide(path));
      Windows::Storage::SetWriteFaultForTesting(std::nullopt);
      EXPECT_TRUE(FAILED(hr)) << writer.name;
      EXPECT_FALSE(std::filesystem::exists(path)) << writer.name;
    }
  }
}

}  // namespace
