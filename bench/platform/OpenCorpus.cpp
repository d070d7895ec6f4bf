// Opens every file of a folder through the decoder process, as the program
// does, and prints a line for each: the outcome, the wall time, the decoding
// process's peak resident memory and the reason given. The bundled sample
// photograph is opened first, twice (the first open starts the decoder
// server); the summary sets the slowest file and the largest peak against it
// and counts the decodes stopped at a CPU or wall limit. With a second folder,
// the pixels of every file opened go there, for a comparison against another
// decoder: NAME.rgbaf, the text "WIDTH HEIGHT\n", then RGBA float32 values.
//   open_corpus FOLDER [PIXELS_FOLDER]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/diagnostics/DebugOutput.h"
#include "platform/imaging/DecoderProcess.h"
#include "platform/imaging/DirectXTex.h"
#include "platform/imaging/InProcessReading.h"
#include "platform/imaging/PixelConversion.h"

namespace {

using namespace DirectX;

struct Outcome {
  HRESULT hr;
  double milliseconds;
  double peakMiB;
  std::string reason;
  std::string image;
};

void WritePixels(const Image& image, const std::filesystem::path& path) {
  std::vector<float> rgba;
  if (!detail::ToRgbaFloat(image, rgba)) return;
  std::ofstream out(path, std::ios::binary);
  out << image.width << " " << image.height << "\n";
  out.write(reinterpret_cast<const char*>(rgba.data()), static_cast<std::streamsize>(rgba.size() * sizeof(float)));
}

Outcome Open(const std::filesystem::path& path, const std::filesystem::path& pixels = {}) {
  const std::string type = path.extension().string();
  const detail::ReaderKind kind = type == ".dds"   ? detail::ReaderKind::Dds
                                  : type == ".tga" ? detail::ReaderKind::Tga
                                  : type == ".hdr" ? detail::ReaderKind::Hdr
                                                   : detail::ReaderKind::Wic;
  std::string reason;
  lumivex::diagnostics::SetDebugSink([&reason](std::wstring_view text) {
    for (wchar_t c : text) reason += c == L'\n' ? ' ' : (c < 128 ? static_cast<char>(c) : '?');
  });
  ScratchImage image;
  detail::DecoderUsage usage;
  const auto start = std::chrono::steady_clock::now();
  const HRESULT hr =
      detail::ReadInDecoderProcess(detail::ReaderName(kind), path, image, detail::DefaultDecoderLimits(), &usage);
  const auto end = std::chrono::steady_clock::now();
  lumivex::diagnostics::SetDebugSink([](std::wstring_view) {});
  std::string size;
  const Image* first = image.GetImage(0, 0, 0);
  if (first && !pixels.empty()) WritePixels(*first, pixels / (path.filename().string() + ".rgbaf"));
  if (first)
    size = std::to_string(first->width) + "x" + std::to_string(first->height) + " format " +
           std::to_string(static_cast<int>(first->format));
  return {hr, std::chrono::duration<double, std::milli>(end - start).count(),
          static_cast<double>(usage.peakResidentBytes) / (1 << 20), reason, size};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: open_corpus FOLDER [PIXELS_FOLDER]\n");
    return 2;
  }
  const Outcome first = Open(LUMIVEX_SAMPLES_DIR "/studio.hdr");
  const Outcome warm = Open(LUMIVEX_SAMPLES_DIR "/studio.hdr");
  std::printf("sample studio.hdr: first open %.0f ms, then %.0f ms, peak %.0f MiB\n", first.milliseconds,
              warm.milliseconds, warm.peakMiB);
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(argv[1])) {
    if (entry.is_regular_file() && entry.path().extension() != ".tsv") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  std::printf("file\toutcome\tms\tpeak_MiB\treason\n");
  size_t opened = 0, limits = 0;
  double slowest = 0, largest = 0;
  for (const auto& file : files) {
    const Outcome o = Open(file, argc == 3 ? std::filesystem::path(argv[2]) : std::filesystem::path());
    const bool atLimit = o.reason.find("time limit") != std::string::npos || o.reason.find("CPU") != std::string::npos;
    limits += atLimit;
    opened += SUCCEEDED(o.hr);
    slowest = std::max(slowest, o.milliseconds);
    largest = std::max(largest, o.peakMiB);
    char hr[16];
    std::snprintf(hr, sizeof hr, "%08X", static_cast<unsigned>(o.hr));
    std::printf("%s\t%s\t%.0f\t%.1f\t%s\n", file.filename().c_str(),
                SUCCEEDED(o.hr) ? ("opened " + o.image).c_str() : (std::string("refused ") + hr).c_str(),
                o.milliseconds, o.peakMiB, o.reason.c_str());
    std::fflush(stdout);
  }
  std::printf(
      "%zu files: %zu opened, %zu refused, %zu at a CPU or wall limit; slowest %.0f ms (%.2f x the sample's "
      "first open), largest decoder peak %.0f MiB\n",
      files.size(), opened, files.size() - opened, limits, slowest, slowest / first.milliseconds, largest);
  return limits == 0 ? 0 : 1;
}
