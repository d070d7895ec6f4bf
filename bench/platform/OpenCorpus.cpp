// Opens every file of a folder through the decoder process, as the program
// does, and prints a line for each: the outcome, the wall time, the decoding
// process's peak resident memory and the reason given. The bundled sample
// photograph is opened first, twice (the first open starts the decoder
// server); the summary sets the slowest file and the largest peak against it
// and counts the decodes stopped at a CPU or wall limit. With a second
// folder, the pixels of every opened file go there as NAME.rgbaf: a line
// "width height", then RGBA floats, rows packed, for a comparison against
// another decoder.
//   open_corpus FOLDER [PIXELS_FOLDER]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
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
  std::vector<float> rgba;
  size_t width = 0, height = 0;
};

Outcome Open(const std::filesystem::path& path) {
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
  if (const Image* first = image.GetImage(0, 0, 0))
    size = std::to_string(first->width) + "x" + std::to_string(first->height) + " format " +
           std::to_string(static_cast<int>(first->format));
  Outcome outcome{hr,
                  std::chrono::duration<double, std::milli>(end - start).count(),
                  static_cast<double>(usage.peakResidentBytes) / (1 << 20),
                  reason,
                  size,
                  {},
                  0,
                  0};
  if (const Image* first = image.GetImage(0, 0, 0); first && detail::ToRgbaFloat(*first, outcome.rgba)) {
    outcome.width = first->width;
    outcome.height = first->height;
  }
  return outcome;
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
    const Outcome o = Open(file);
    const bool atLimit = o.reason.find("time limit") != std::string::npos || o.reason.find("CPU") != std::string::npos;
    limits += atLimit;
    opened += SUCCEEDED(o.hr);
    if (argc == 3 && SUCCEEDED(o.hr) && o.width > 0) {
      const std::filesystem::path out = std::filesystem::path(argv[2]) / (file.filename().string() + ".rgbaf");
      if (std::FILE* f = std::fopen(out.c_str(), "wb")) {
        std::fprintf(f, "%zu %zu\n", o.width, o.height);
        std::fwrite(o.rgba.data(), sizeof(float), o.rgba.size(), f);
        std::fclose(f);
      }
    }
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
