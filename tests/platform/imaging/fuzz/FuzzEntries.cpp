#include "FuzzEntries.h"

#include <new>
#include <string>

#include "platform/diagnostics/DebugOutput.h"
#include "platform/imaging/DirectXTex.h"
#include "platform/imaging/FileChecks.h"
#include "platform/imaging/HeaderChecks.h"
#include "platform/imaging/InProcessReading.h"
#include "platform/imaging/MemoryBudget.h"
#include "platform/imaging/RadianceOrientation.h"
#include "platform/imaging/RadianceXyze.h"
#include "platform/imaging/SourceFile.h"
#include "platform/imaging/TiffHeaderChecks.h"

namespace imaging_fuzz {
namespace {

using namespace DirectX;
using namespace DirectX::detail;

constexpr std::string_view kNames[] = {"bmp", "tga", "dds", "header_checks", "radiance"};

// The images a read may allocate here, in bytes of four floats a pixel: the
// decoder process would take up to 4 GiB, which a fuzzing process running
// side by side with others cannot. Past it the read ends as a failed
// allocation does.
constexpr uint64_t kImageBudget = uint64_t(256) << 20;

// Pixels a byte of file may stand for where the format bounds them: a TGA
// run-length packet repeats a pixel at most 128 times; a DDS file stores at
// least 8 bytes for 16 pixels. BMP deltas and Radiance repeat codes skip or
// repeat any number of pixels, which only the image limits bound.
constexpr uint64_t kTgaPixelsPerByte = 128, kDdsPixelsPerByte = 2;

struct Announced {
  bool seen = false;
  uint64_t width = 0, height = 0;
};
thread_local Announced theAnnounced;

void RecordHeader(uint64_t width, uint64_t height) {
  if (theAnnounced.seen) return;
  theAnnounced = {true, width, height};
}

void StopPastBudget(uint64_t imageBytes) {
  if (imageBytes > kImageBudget) throw std::bad_alloc();
}

std::string Sides(uint64_t width, uint64_t height) { return std::to_string(width) + " x " + std::to_string(height); }

std::string Read(ReaderKind kind, const char* name, std::span<const uint8_t> bytes, uint64_t pixelsPerByte) {
  SourceFile file;
  if (FAILED(file.Hold(bytes, name))) return {};
  theAnnounced = {};
  ScratchImage image;
  const HRESULT hr = ReadInProcess(kind, file, image);
  const Announced announced = theAnnounced;
  if (announced.seen && pixelsPerByte != 0 && announced.width * announced.height > pixelsPerByte * bytes.size())
    return "announced " + Sides(announced.width, announced.height) + " from " + std::to_string(bytes.size()) + " bytes";
  if (FAILED(hr)) return image.GetPixels() ? "a failed read left its pixels" : std::string();
  const Image* first = image.GetImage(0, 0, 0);
  if (!first || !first->pixels || first->width == 0 || first->height == 0) return "a read succeeded without an image";
  if (CheckImageSize(static_cast<long long>(first->width), static_cast<long long>(first->height), 1,
                     BitsPerPixel(first->format) / 8) != S_OK)
    return "an image past the limits: " + Sides(first->width, first->height);
  // The header-only answer is the size announced: the decode must agree with it.
  if (announced.seen && (announced.width != first->width || announced.height != first->height))
    return "announced " + Sides(announced.width, announced.height) + ", decoded " + Sides(first->width, first->height);
  return {};
}

std::string CheckHeaders(std::span<const uint8_t> bytes) {
  SourceFile file;
  if (FAILED(file.Hold(bytes, "input"))) return {};
  for (const char* format : {"targa", "bmp", "png", "jpeg", "tiff"}) {
    const HRESULT hr = CheckHeader(format, file);
    if (hr != S_OK && SUCCEEDED(hr)) return std::string(format) + " check gave a success other than S_OK";
  }
  // The checks the TIFF and Radiance readers make of their own.
  (void)TiffImageToRead(file);
  (void)IsRadianceXyze(file);
  (void)ReadScanOrder(file);
  return {};
}

}  // namespace

std::string_view TargetName(Target target) { return kNames[static_cast<int>(target)]; }

std::optional<Target> TargetFromName(std::string_view name) {
  for (Target target : kTargets) {
    if (TargetName(target) == name) return target;
  }
  return std::nullopt;
}

void PrepareReaders() {
  lumivex::diagnostics::SetDebugSink([](std::wstring_view) {});
  SetImageHeaderHandler(RecordHeader);
  SetImageSizeHandler(StopPastBudget);
}

std::string Run(Target target, std::span<const uint8_t> bytes) {
  switch (target) {
    case Target::Bmp:
      return Read(ReaderKind::Wic, "input.bmp", bytes, 0);
    case Target::Tga:
      return Read(ReaderKind::Tga, "input.tga", bytes, kTgaPixelsPerByte);
    case Target::Dds:
      return Read(ReaderKind::Dds, "input.dds", bytes, kDdsPixelsPerByte);
    case Target::HeaderChecks:
      return CheckHeaders(bytes);
    case Target::Radiance:
      return Read(ReaderKind::Hdr, "input.hdr", bytes, 0);
  }
  return "no such target";
}

}  // namespace imaging_fuzz
