/*
 * Saves an image into one of several containers. Each public Save function checks its arguments
 * and hands EncodeAndWrite a callback that encodes into a byte vector. EncodeAndWrite checks the
 * path first, encodes, and writes the bytes only if encoding succeeded. Write sends an image to
 * the plugin encoder for a container. SaveToWICFile maps a codec to a container.
 */
#include <cstdint>
#include <filesystem>
#include <vector>

#include "platform/imaging/DdsWriter.h"
#include "platform/imaging/DirectXTex.h"
#include "platform/imaging/FileChecks.h"
#include "platform/imaging/JpegXr.h"
#include "platform/imaging/OiioCodec.h"
#include "platform/storage/FileWriting.h"
#include "platform/storage/Win32Errors.h"

namespace DirectX {
namespace {

// Every writer encodes into memory and the file is written here: a write
// that did not reach the disk whole fails, whatever the codec would say, and
// leaves no file.
template <class Encode>
HRESULT EncodeAndWrite(const wchar_t* path, Encode&& encode) {
  std::filesystem::path file;
  if (HRESULT hr = detail::PathFromWide(path, file); FAILED(hr)) return hr;
  // The path is checked before encoding, so an unwritable path costs no encoding work.
  if (HRESULT hr = detail::CheckWritablePath(file); FAILED(hr)) return hr;
  std::vector<uint8_t> encoded;
  if (HRESULT hr = encode(file, encoded); FAILED(hr)) return hr;
  try {
    // Only HResultError is caught here: its code is returned after the message is reported, and
    // any other exception reaches the caller.
    Windows::Storage::WriteFileToDisk(file, encoded);
  } catch (const HResultError& e) {
    detail::ReportCodecError("cannot write", file, e.what());
    return e.Code();
  }
  return S_OK;
}

HRESULT Write(const Image& image, detail::Container container, const wchar_t* path) {
  return EncodeAndWrite(path, [&](const std::filesystem::path& file, std::vector<uint8_t>& encoded) {
    return detail::EncodeWithPlugin(image, container, file, encoded);
  });
}

}  // namespace

HRESULT SaveToDDSFile(const Image* images, size_t imageCount, const TexMetadata& metadata, DDS_FLAGS,
                      const wchar_t* path) {
  std::filesystem::path file;
  // A malformed path is reported ahead of any argument error. EncodeAndWrite converts the path
  // again.
  if (HRESULT hr = detail::PathFromWide(path, file); FAILED(hr)) return hr;
  // Only one 2D image is accepted, with one mip, one array slice and metadata matching it:
  // mipLevels = 2 gives E_INVALIDARG.
  if (!images || imageCount != 1 || metadata.arraySize != 1 || metadata.mipLevels != 1 || metadata.depth != 1 ||
      metadata.width != images[0].width || metadata.height != images[0].height || metadata.format != images[0].format)
    return E_INVALIDARG;
  // The DDS encoder takes no path, so the converted path is ignored.
  return EncodeAndWrite(path, [&](const std::filesystem::path&, std::vector<uint8_t>& encoded) {
    return detail::EncodeDds(images[0], encoded);
  });
}

HRESULT SaveToTGAFile(const Image& image, const wchar_t* path) { return Write(image, detail::Container::Targa, path); }

HRESULT SaveToHDRFile(const Image& image, const wchar_t* path) {
  return Write(image, detail::Container::Radiance, path);
}

// The flags and the property callback are unnamed and have no effect.
HRESULT SaveToWICFile(const Image& image, WIC_FLAGS, const ContainerFormat& containerFormat, const wchar_t* path,
                      const void* targetFormat, WicPropertyCallback) {
  // Our writers choose the pixel format by container; a requested one is not offered.
  if (targetFormat) return E_NOT_SUPPORTED;
  switch (containerFormat.codec) {
    case WIC_CODEC_BMP:
      return Write(image, detail::Container::Bmp, path);
    case WIC_CODEC_JPEG:
      return Write(image, detail::Container::Jpeg, path);
    case WIC_CODEC_PNG:
      return Write(image, detail::Container::Png, path);
    case WIC_CODEC_TIFF:
      return Write(image, detail::Container::Tiff, path);
    case WIC_CODEC_WMP:
      // JPEG XR goes to its own encoder, not the plugin one.
      return EncodeAndWrite(path, [&](const std::filesystem::path& file, std::vector<uint8_t>& encoded) {
        return detail::EncodeJpegXr(image, file, encoded);
      });
    // GIF and ICO are known but not written, which sets them apart from an unknown codec's
    // E_INVALIDARG.
    case WIC_CODEC_GIF:
    case WIC_CODEC_ICO:
      return E_NOT_SUPPORTED;
    default:
      return E_INVALIDARG;
  }
}

}  // namespace DirectX
