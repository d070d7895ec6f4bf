#include "platform/imaging/OiioCodec.h"

#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "platform/imaging/FileChecks.h"
#include "platform/imaging/HeaderChecks.h"
#include "platform/imaging/JpegMarkers.h"
#include "platform/imaging/MemoryBudget.h"
#include "platform/imaging/PixelConversion.h"
#include "platform/imaging/TiffColour.h"
#include "platform/imaging/TiffHeaderChecks.h"
#include "platform/storage/Win32Errors.h"

namespace DirectX::detail {
namespace {

struct Layout {
  OIIO::TypeDesc type;
  Component component;
};

// Keeps the file's precision; other integer and double data become float.
Layout LayoutFor(OIIO::TypeDesc format) {
  switch (format.basetype) {
    case OIIO::TypeDesc::UINT8:
      return {OIIO::TypeDesc::UINT8, Component::Unorm8};
    case OIIO::TypeDesc::UINT16:
      return {OIIO::TypeDesc::UINT16, Component::Unorm16};
    case OIIO::TypeDesc::HALF:
      return {OIIO::TypeDesc::HALF, Component::Half};
    default:
      return {OIIO::TypeDesc::FLOAT, Component::Float};
  }
}

// Completes pixels read into the first channels of an RGBA layout: grey and
// alpha become (g, g, g, a), red and green (r, g, 0, 1); RGB gets an opaque
// alpha.
void CompleteRgba(const Image& image, int channels, bool redGreen, const Layout& layout) {
  const size_t c = ComponentBytes(layout.component);
  const size_t pixelBytes = 4 * c;
  for (size_t y = 0; y < image.height; ++y) {
    uint8_t* pixel = image.pixels + y * image.rowPitch;
    for (size_t x = 0; x < image.width; ++x, pixel += pixelBytes) {
      if (channels == 2 && redGreen) {
        std::memset(pixel + 2 * c, 0, c);
        StoreOne(pixel + 3 * c, layout.component);
      } else if (channels == 2) {
        std::memcpy(pixel + 3 * c, pixel + c, c);
        std::memcpy(pixel + c, pixel, c);
        std::memcpy(pixel + 2 * c, pixel, c);
      } else if (channels == 3) {
        StoreOne(pixel + 3 * c, layout.component);
      }
    }
  }
}

}  // namespace

HRESULT ReadWithPlugin(const SourceFile& file, const char* format, TexMetadata* metadata, ScratchImage& image) {
  return ReadWithPlugin(file, {file.Data(), static_cast<size_t>(file.Size())}, format, metadata, image);
}

HRESULT ReadWithPlugin(const SourceFile& file, std::span<const uint8_t> bytes, const char* format,
                       TexMetadata* metadata, ScratchImage& image) {
  image.Release();
  const std::filesystem::path& path = file.Path();
  if (HRESULT hr = CheckHeader(format, file); FAILED(hr)) return FailRead(image, hr, "refused", path, "bad header");
  auto input = OIIO::ImageInput::create(format);
  if (!input) return FailRead(image, E_NOT_SUPPORTED, "no reader", path, OIIO::geterror());

  // The plugin reads the given bytes, never the file system. Of a JPEG with
  // bytes between its segments, it reads a copy without them: libjpeg skips
  // them with a warning the plugin takes for a failed read. Of a TIFF of one
  // row of 64-bit samples, a copy that holds the row twice.
  const TiffImage tiff = std::strcmp(format, "tiff") == 0 ? TiffImageToRead(file) : TiffImage();
  const std::vector<uint8_t> cleaned = std::strcmp(format, "jpeg") == 0 ? JpegWithoutStrayBytes(bytes.data(), bytes.size())
                                       : tiff.rowTwice                 ? TiffWithRowTwice(file)
                                                                       : std::vector<uint8_t>();
  OIIO::Filesystem::IOMemReader source(cleaned.empty() ? bytes.data() : cleaned.data(),
                                       cleaned.empty() ? bytes.size() : cleaned.size());
  OIIO::Filesystem::IOProxy* proxy = &source;
  OIIO::ImageSpec config;
  config.attribute("oiio:ioproxy", OIIO::TypeDesc::PTR, &proxy);
  config.attribute("oiio:UnassociatedAlpha", 1);          // keep straight alpha as the file holds it
  if (tiff.cieLab) config.attribute("oiio:RawColor", 1);  // the library's conversion takes the wrong white
  OIIO::ImageSpec spec;
  if (!input->open(path.string(), spec, config))
    return FailRead(image, E_INVALID_DATA, "cannot read", path, input->geterror());
  // The image the header checks looked at: of a TIFF, the first at full resolution.
  const int subimage = tiff.index;
  if (subimage > 0 && !input->seek_subimage(subimage, 0, spec))
    return FailRead(image, E_INVALID_DATA, "cannot read", path, input->geterror());

  const int channels = std::min(spec.nchannels, 4);
  if (channels <= 0) return FailRead(image, E_INVALID_DATA, "no channels", path, {});
  const Layout layout = LayoutFor(spec.format);
  const size_t outChannels = channels == 1 ? 1 : 4;
  const size_t pixelBytes = outChannels * ComponentBytes(layout.component);
  if (HRESULT hr = CheckImageSize(spec.width, spec.height, spec.depth, pixelBytes); FAILED(hr))
    return FailRead(image, hr, "image too large or empty", path, {});
  const size_t width = static_cast<size_t>(spec.width);
  const size_t height = tiff.rowTwice ? 1 : static_cast<size_t>(spec.height);
  AnnounceImageSize(uint64_t(width), uint64_t(height), uint64_t(spec.depth));

  if (HRESULT hr = image.Initialize2D(FormatFor(layout.component, channels == 1), width, height, 1, 1); FAILED(hr))
    return FailRead(image, hr, "cannot allocate", path, {});
  const Image& target = *image.GetImage(0, 0, 0);

  bool read;
  if (spec.depth == 1 && !tiff.rowTwice) {
    read = input->read_image(subimage, 0, 0, channels, layout.type, target.pixels, OIIO::stride_t(pixelBytes),
                             OIIO::stride_t(target.rowPitch));
  } else {
    // A volume: only its first slice is kept; of a row read twice, the first.
    const size_t slicePitch = target.rowPitch * static_cast<size_t>(spec.height);
    std::vector<uint8_t> volume(slicePitch * static_cast<size_t>(spec.depth));
    read = input->read_image(subimage, 0, 0, channels, layout.type, volume.data(), OIIO::stride_t(pixelBytes),
                             OIIO::stride_t(target.rowPitch), OIIO::stride_t(slicePitch));
    if (read) std::memcpy(target.pixels, volume.data(), target.slicePitch);
  }
  if (!read || input->has_error()) return FailRead(image, E_INVALID_DATA, "cannot decode", path, input->geterror());
  if (tiff.cieLab) CieLabToSrgb(target, channels, layout.component);
  // Two-channel DDS layouts (BC5, R8G8) are red and green, not grey and alpha.
  const bool redGreen = std::strcmp(format, "dds") == 0 && spec.channel_name(0) == "R" && spec.channel_name(1) == "G";
  if (outChannels == 4) CompleteRgba(target, channels, redGreen, layout);
  if (tiff.associatedAlpha && (channels == 2 || channels == 4)) Unpremultiply(target, layout.component);
  if (metadata) *metadata = image.GetMetadata();
  return S_OK;
}

HRESULT EncodeWithPlugin(const Image& image, Container container, const std::filesystem::path& path,
                         std::vector<uint8_t>& encoded) {
  encoded.clear();
  if (!image.pixels || image.width == 0 || image.height == 0) return E_INVALIDARG;
  if (HRESULT hr = CheckImageSize(static_cast<long long>(image.width), static_cast<long long>(image.height), 1, 16);
      FAILED(hr))
    return hr;

  static const char* const plugins[] = {"hdr", "bmp", "jpeg", "png", "tiff", "targa"};
  const char* plugin = plugins[static_cast<int>(container)];
  std::vector<uint8_t> bytes;
  std::vector<float> floats;
  const void* data;
  OIIO::TypeDesc type;
  int channels;
  OIIO::stride_t pixelStride;
  if (container == Container::Radiance) {
    if (!ToRgbaFloat(image, floats)) return E_NOT_SUPPORTED;
    data = floats.data();
    type = OIIO::TypeDesc::FLOAT;
    channels = 3;
    pixelStride = 4 * sizeof(float);
  } else {
    if (!ToRgba8(image, bytes)) return E_NOT_SUPPORTED;
    data = bytes.data();
    type = OIIO::TypeDesc::UINT8;
    channels = container == Container::Jpeg || container == Container::Bmp ? 3 : 4;
    pixelStride = 4;
  }

  auto output = OIIO::ImageOutput::create(plugin);
  if (!output) {
    ReportCodecError("no writer", path, OIIO::geterror());
    return E_NOT_SUPPORTED;
  }
  // The plugin writes into memory only: its own file writing neither reports
  // every failure nor survives one (the JPEG library ends the process on a
  // failed write). Room for the uncompressed pixels is taken before the
  // encoder runs, so that running out of memory shows here and not inside it.
  try {
    encoded.reserve(image.width * image.height * (type.size() * static_cast<size_t>(channels)) + 65536);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  OIIO::Filesystem::IOVecOutput sink(encoded);
  if (!output->supports("ioproxy") || !output->set_ioproxy(&sink)) {
    ReportCodecError("no writer into memory", path, output->geterror());
    return E_NOT_SUPPORTED;
  }
  OIIO::ImageSpec spec(static_cast<int>(image.width), static_cast<int>(image.height), channels, type);
  if (channels == 4) spec.attribute("oiio:UnassociatedAlpha", 1);
  bool written = output->open(path.string(), spec) &&
                 output->write_image(type, data, pixelStride, pixelStride * OIIO::stride_t(image.width));
  written = output->close() && written;
  if (!written || encoded.empty()) {
    ReportCodecError("cannot encode", path, output->geterror());
    encoded.clear();
    return E_FAIL;
  }
  return S_OK;
}

}  // namespace DirectX::detail
