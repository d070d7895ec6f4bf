/*
 * Runs the reader a ReaderKind names inside the process, turns every exception into an HRESULT and
 * leaves the image empty on any failure. The path overload opens a SourceFile and passes it to the
 * file overload, which calls Read. Read sends DDS to its own reader with a plugin fallback, TGA to
 * its reader, Radiance HDR to an XYZE or plugin decoder and then applies the header's scan order,
 * and the WIC kind by lower-cased extension to JPEG XR, BMP or a plugin.
 */
#include "platform/imaging/InProcessReading.h"

#include <cwctype>
#include <exception>
#include <new>
#include <string>

#include "platform/imaging/BmpReader.h"
#include "platform/imaging/DdsReader.h"
#include "platform/imaging/FileChecks.h"
#include "platform/imaging/JpegXr.h"
#include "platform/imaging/MemoryBudget.h"
#include "platform/imaging/OiioCodec.h"
#include "platform/imaging/RadianceOrientation.h"
#include "platform/imaging/RadianceXyze.h"
#include "platform/imaging/TgaReader.h"

namespace DirectX::detail {
namespace {

// The order must follow ReaderKind's values: ReaderName indexes this array and ReaderFromName
// casts the index back to a kind.
constexpr std::string_view kNames[] = {"dds", "tga", "hdr", "wic"};

// The extension keeps its dot, so "photo.JPG" gives ".jpg"; a path without one gives an empty type
// that matches no decoder.
std::wstring LowerCaseType(const std::filesystem::path& path) {
  std::wstring type = path.extension().wstring();
  for (wchar_t& c : type) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  return type;
}

bool IsJpegXr(const std::wstring& type) { return type == L".wdp" || type == L".hdp" || type == L".jxr"; }

// Null for any type without a decoder, which is how HasWicDecoder rejects it.
const char* PluginFor(const std::wstring& type) {
  return type == L".bmp"                       ? "bmp"
         : type == L".jpg" || type == L".jpeg" ? "jpeg"
         : type == L".png"                     ? "png"
         : type == L".tif" || type == L".tiff" ? "tiff"
                                               : nullptr;
}

HRESULT ReadWic(const SourceFile& file, ScratchImage& image) {
  const std::wstring type = LowerCaseType(file.Path());
  if (IsJpegXr(type)) return ReadJpegXr(file, nullptr, image);
  const char* format = PluginFor(type);
  if (!format) return WINCODEC_ERR_COMPONENTNOTFOUND;
  if (std::string_view(format) == "bmp") return ReadBmp(file, image);
  return ReadWithPlugin(file, format, nullptr, image);
}

HRESULT Read(ReaderKind kind, const SourceFile& file, ScratchImage& image) {
  // Checked before the switch so an unsupported type fails before any decoding starts.
  if (kind == ReaderKind::Wic && !HasWicDecoder(file.Path())) return WINCODEC_ERR_COMPONENTNOTFOUND;
  switch (kind) {
    case ReaderKind::Dds: {
      // Our own reader first; the layouts it leaves go to the generic one.
      const HRESULT hr = ReadDds(file, nullptr, image);
      // S_FALSE means ReadDds left the layout to the generic reader; any other success passes
      // through unchanged.
      if (hr == S_FALSE) return ReadWithPlugin(file, "dds", nullptr, image);
      return FAILED(hr) ? FailRead(image, hr, "refused", file.Path(), "bad DDS header or data") : hr;
    }
    case ReaderKind::Tga:
      return ReadTga(file, image);
    case ReaderKind::Hdr: {
      // The decoder hands back scanlines in file order, whatever the order.
      const std::optional<ScanOrder> order = ReadScanOrder(file);
      const SwappedSides columns(order && !order->rowsFirst);
      HRESULT hr = IsRadianceXyze(file) ? ReadRadianceXyze(file, image) : ReadWithPlugin(file, "hdr", nullptr, image);
      // The scan order is applied only after a successful decode and only when the header yields
      // one.
      if (SUCCEEDED(hr) && order) hr = ApplyScanOrder(*order, image);
      return hr;
    }
    case ReaderKind::Wic:
      return ReadWic(file, image);
  }
  // Reached only for a value outside the four kinds.
  return E_INVALIDARG;
}

}  // namespace

bool HasWicDecoder(const std::filesystem::path& path) {
  const std::wstring type = LowerCaseType(path);
  return IsJpegXr(type) || PluginFor(type) != nullptr;
}

std::string_view ReaderName(ReaderKind kind) { return kNames[static_cast<int>(kind)]; }

std::optional<ReaderKind> ReaderFromName(std::string_view name) {
  // The bound 4 is the number of entries in kNames.
  for (int i = 0; i < 4; ++i) {
    if (kNames[i] == name) return static_cast<ReaderKind>(i);
  }
  return std::nullopt;
}

HRESULT ReadInProcess(ReaderKind kind, const std::filesystem::path& path, ScratchImage& image) noexcept {
  image.Release();
  // Checked before opening, so no file is touched for a type without a decoder.
  if (kind == ReaderKind::Wic && !HasWicDecoder(path)) return WINCODEC_ERR_COMPONENTNOTFOUND;
  SourceFile file;
  if (HRESULT hr = file.Open(path); FAILED(hr)) return hr;
  return ReadInProcess(kind, file, image);
}

HRESULT ReadInProcess(ReaderKind kind, const SourceFile& file, ScratchImage& image) noexcept {
  const std::filesystem::path& path = file.Path();
  HRESULT hr;
  try {
    hr = Read(kind, file, image);
  } catch (const std::bad_alloc&) {
    hr = FailRead(image, E_OUTOFMEMORY, "out of memory reading", path, {});
  } catch (const std::exception& e) {
    hr = FailRead(image, E_FAIL, "exception reading", path, e.what());
  } catch (...) {
    hr = FailRead(image, E_FAIL, "exception reading", path, {});
  }
  // Covers failures that return without FailRead, such as an unknown type, so the image is empty
  // after every failure.
  if (FAILED(hr)) image.Release();
  return hr;
}

}  // namespace DirectX::detail
