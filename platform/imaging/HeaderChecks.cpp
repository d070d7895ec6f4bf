#include "platform/imaging/HeaderChecks.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/imaging/FileChecks.h"
#include "platform/imaging/JpegMarkers.h"
#include "platform/imaging/TiffHeaderChecks.h"
#include "platform/storage/Win32Errors.h"

namespace DirectX::detail {
namespace {

uint32_t Little(const uint8_t* p, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

uint32_t Big(const uint8_t* p, int bytes) {
  uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | p[i];
  return v;
}

bool ReadAt(std::istream& in, uint64_t offset, uint8_t* bytes, size_t count) {
  in.clear();
  in.seekg(static_cast<std::streamoff>(offset));
  in.read(reinterpret_cast<char*>(bytes), static_cast<std::streamsize>(count));
  return in.gcount() == static_cast<std::streamsize>(count);
}

// Indices count from the map's origin: the map holds the entries first to
// first + length - 1. Every index, in raw data and in run-length packets,
// must name one of them.
HRESULT CheckColourIndices(const uint8_t* data, uint64_t dataBytes, uint64_t pixels, uint32_t indexBytes, bool rle,
                           uint32_t mapFirst, uint32_t mapLength) {
  const auto inPalette = [&](const uint8_t* index) {
    const uint32_t i = Little(index, indexBytes);
    return i >= mapFirst && i - mapFirst < mapLength;
  };
  uint64_t at = 0;
  for (uint64_t done = 0; done < pixels;) {
    uint64_t count = 1, stored = 1;
    if (rle) {
      if (at >= dataBytes) return E_HANDLE_EOF;
      const uint8_t packet = data[at++];
      count = (packet & 0x7Fu) + 1u;
      stored = packet & 0x80u ? 1 : count;
    }
    if (dataBytes - at < stored * indexBytes) return E_HANDLE_EOF;
    for (uint64_t i = 0; i < stored; ++i, at += indexBytes) {
      if (!inPalette(data + at)) return E_INVALID_DATA;
    }
    done += count;
  }
  return S_OK;
}

HRESULT CheckTarga(const SourceFile& file) {
  const uint64_t fileBytes = file.Size();
  if (fileBytes < 18) return E_INVALID_DATA;
  const uint8_t* h = file.Data();
  const uint32_t idBytes = h[0], mapType = h[1], type = h[2];
  const uint32_t mapFirst = Little(h + 3, 2), mapLength = Little(h + 5, 2), mapBits = h[7];
  const uint32_t width = Little(h + 12, 2), height = Little(h + 14, 2), bits = h[16];
  const bool mapped = type == 1 || type == 9, grey = type == 3 || type == 11;
  const bool rle = type >= 9;
  if (type != 1 && type != 2 && type != 3 && type != 9 && type != 10 && type != 11) return E_INVALID_DATA;
  if (mapType > 1 || (mapped && mapType != 1) || width == 0 || height == 0) return E_INVALID_DATA;
  uint64_t mapBytes = 0;
  if (mapType == 1) {
    if (mapBits != 15 && mapBits != 16 && mapBits != 24 && mapBits != 32) return E_INVALID_DATA;
    mapBytes = uint64_t(mapLength) * ((mapBits + 7) / 8);
  }
  if (mapped) {
    if ((bits != 8 && bits != 16) || mapLength == 0) return E_INVALID_DATA;
  } else if (grey ? (bits != 8 && bits != 16) : (bits != 15 && bits != 16 && bits != 24 && bits != 32)) {
    return E_INVALID_DATA;
  }
  const uint64_t dataOffset = 18 + idBytes + mapBytes;
  if (dataOffset > fileBytes) return E_HANDLE_EOF;
  const uint64_t data = fileBytes - dataOffset, pixels = uint64_t(width) * height, pixelBytes = (bits + 7) / 8;
  // A run-length packet repeats one pixel at most 128 times.
  const uint64_t smallest = rle ? (pixels + 127) / 128 * (1 + pixelBytes) : pixels * pixelBytes;
  if (data < smallest) return E_HANDLE_EOF;
  return mapped ? CheckColourIndices(h + dataOffset, data, pixels, static_cast<uint32_t>(pixelBytes), rle, mapFirst,
                                     mapLength)
                : S_OK;
}

// The pixels run-length data leaves to the background: those past where its
// end of bitmap stops it, or where it ends. Runs paint, end of line and delta
// skip what they move past; a run past its row is the decoder's error.
// Nullopt for data that ends inside a delta or an absolute run's indices;
// only the pad byte of a last absolute run may be missing.
std::optional<uint64_t> RunLengthLeftOver(const uint8_t* data, uint64_t size, bool four, uint64_t width,
                                          uint64_t height) {
  uint64_t x = 0, y = 0;
  for (uint64_t at = 0; size - at >= 2 && y < height;) {
    const uint8_t count = data[at], second = data[at + 1];
    at += 2;
    if (count != 0) {
      x += count;
    } else if (second == 0) {
      x = 0;
      ++y;
    } else if (second == 1) {
      break;
    } else if (second == 2) {
      if (size - at < 2) return std::nullopt;
      x += data[at];
      y += data[at + 1];
      at += 2;
    } else {
      x += second;
      const uint64_t bytes = four ? (second + 1u) / 2 : second;
      if (size - at < bytes) return std::nullopt;
      at += std::min(size - at, bytes + (bytes & 1));
    }
  }
  const uint64_t reached = y >= height ? width * height : y * width + std::min(x, width);
  return width * height - reached;
}

HRESULT CheckBmp(const SourceFile& file) {
  const uint64_t fileBytes = file.Size();
  SourceStream in(file);
  uint8_t h[14 + 40] = {};
  if (!ReadAt(in, 0, h, 14 + 12) || h[0] != 'B' || h[1] != 'M') return E_INVALID_DATA;
  const uint32_t dataOffset = Little(h + 10, 4), infoBytes = Little(h + 14, 4);
  int64_t width, height;
  uint32_t bits, compression = 0;
  if (infoBytes == 12) {
    width = Little(h + 18, 2);
    height = Little(h + 20, 2);
    bits = Little(h + 24, 2);
  } else if (infoBytes >= 40) {
    if (!ReadAt(in, 0, h, sizeof h)) return E_INVALID_DATA;
    width = static_cast<int32_t>(Little(h + 18, 4));
    height = static_cast<int32_t>(Little(h + 22, 4));
    bits = Little(h + 28, 2);
    compression = Little(h + 30, 4);
  } else {
    return E_INVALID_DATA;
  }
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return E_INVALID_DATA;
  if (width <= 0 || height == 0) return E_INVALID_DATA;
  const bool topDown = height < 0;
  if (topDown) height = -height;
  constexpr uint32_t kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3, kAlphaBitFields = 6;
  // The compression must fit the bit depth; run-length data is stored bottom-up.
  switch (compression) {
    case kRgb:
      break;
    case kRle8:
      if (bits != 8 || topDown) return E_INVALID_DATA;
      break;
    case kRle4:
      if (bits != 4 || topDown) return E_INVALID_DATA;
      break;
    case kBitFields:
    case kAlphaBitFields:
      if (bits != 16 && bits != 32) return E_INVALID_DATA;
      break;
    default:
      return E_NOT_SUPPORTED;
  }
  if (dataOffset > fileBytes) return E_HANDLE_EOF;
  // Pixels start after the headers and the masks that follow the short info header.
  const uint64_t masks = infoBytes == 40 && compression == kBitFields        ? 12
                         : infoBytes == 40 && compression == kAlphaBitFields ? 16
                                                                             : 0;
  if (dataOffset < 14 + uint64_t(infoBytes) + masks) return E_INVALID_DATA;
  const uint64_t data = fileBytes - dataOffset;
  if (compression == kRle8 || compression == kRle4) {
    // The pixels an end of bitmap leaves cost the decoder without costing
    // the file a byte: no more than 8192 a byte of data, what end-of-line
    // escapes alone skip on the widest image.
    constexpr uint64_t kLeftOverPerByte = 8192;
    const std::optional<uint64_t> leftOver =
        RunLengthLeftOver(file.Data() + dataOffset, data, compression == kRle4, uint64_t(width), uint64_t(height));
    return !leftOver || *leftOver > data * kLeftOverPerByte ? E_HANDLE_EOF : S_OK;
  }
  const uint64_t rowBytes = (uint64_t(width) * bits + 31) / 32 * 4;
  return data < rowBytes * uint64_t(height) ? E_HANDLE_EOF : S_OK;
}

HRESULT CheckPng(std::istream& in, uint64_t fileBytes) {
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  uint8_t h[8 + 8 + 13];
  if (!ReadAt(in, 0, h, sizeof h) || std::memcmp(h, kSignature, 8) != 0) return E_INVALID_DATA;
  if (Big(h + 8, 4) != 13 || std::memcmp(h + 12, "IHDR", 4) != 0) return E_INVALID_DATA;
  const uint32_t width = Big(h + 16, 4), height = Big(h + 20, 4), depth = h[24], colourType = h[25];
  if (width == 0 || height == 0 || width > 0x7FFFFFFFu || height > 0x7FFFFFFFu) return E_INVALID_DATA;
  int channels;
  switch (colourType) {
    case 0:
      channels = 1;
      break;
    case 2:
      channels = 3;
      break;
    case 3:
      channels = 1;
      break;
    case 4:
      channels = 2;
      break;
    case 6:
      channels = 4;
      break;
    default:
      return E_INVALID_DATA;
  }
  if (depth != 1 && depth != 2 && depth != 4 && depth != 8 && depth != 16) return E_INVALID_DATA;
  if (HRESULT hr = CheckImageSize(width, height, 1, 1); FAILED(hr)) return hr;

  // Every chunk lies within the file; the image data must be able to inflate
  // to the rows the header claims.
  uint64_t offset = 8, imageData = 0;
  for (;;) {
    uint8_t chunk[8];
    if (offset == fileBytes) break;  // no end chunk: the decoder says what is missing
    if (offset + 12 > fileBytes || !ReadAt(in, offset, chunk, sizeof chunk)) return E_HANDLE_EOF;
    const uint64_t length = Big(chunk, 4);
    if (length > 0x7FFFFFFFu || length + 12 > fileBytes - offset) return E_HANDLE_EOF;
    if (std::memcmp(chunk + 4, "IDAT", 4) == 0) imageData += length;
    offset += length + 12;
    if (std::memcmp(chunk + 4, "IEND", 4) == 0) break;
  }
  const uint64_t rowBytes = 1 + (uint64_t(width) * channels * depth + 7) / 8;
  return imageData < rowBytes * height / kDeflateRatio ? E_HANDLE_EOF : S_OK;
}

HRESULT CheckJpeg(const SourceFile& file) {
  const uint8_t* data = file.Data();
  const uint64_t fileBytes = file.Size();
  if (fileBytes < 2 || data[0] != 0xFF || data[1] != 0xD8) return E_INVALID_DATA;
  for (uint64_t offset = 2;;) {
    // Bytes between segments are skipped, as libjpeg skips them.
    offset = NextJpegMarker(data, fileBytes, offset);
    if (offset + 4 > fileBytes) return E_HANDLE_EOF;
    const uint8_t* m = data + offset;
    const uint8_t marker = m[1];
    if (marker == 0xD9 || marker == 0xDA) return S_OK;  // no frame header before the data: the decoder decides
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      offset += 2;
      continue;
    }
    const uint32_t length = Big(m + 2, 2);
    if (length < 2 || offset + 2 + length > fileBytes) return E_HANDLE_EOF;
    if (marker == 0xED && !IptcWithinSegment(m + 4, length - 2)) return E_INVALID_DATA;
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      if (length < 8) return E_INVALID_DATA;
      const uint8_t* f = m + 4;
      const uint32_t height = Big(f + 1, 2), width = Big(f + 3, 2);
      if (width == 0) return E_INVALID_DATA;
      // Arithmetic coding spends far less than a bit on a likely decision, and
      // its decoder goes on past the data with zeros: a few bytes can claim any
      // size, and no bound holds. A height left to a later DNL marker bounds
      // nothing either.
      const bool arithmetic = marker >= 0xC9;
      if (height == 0 || arithmetic) return E_NOT_SUPPORTED;
      if (HRESULT hr = CheckImageSize(width, height, 1, 1); FAILED(hr)) return hr;
      // Huffman codes take at least one bit for every 8 x 8 block of the
      // most finely sampled component.
      const uint64_t blocks = uint64_t((width + 7) / 8) * ((height + 7) / 8);
      return fileBytes - offset < blocks / 8 ? E_HANDLE_EOF : S_OK;
    }
    offset += 2 + length;
  }
}

}  // namespace

HRESULT CheckHeader(const char* format, const SourceFile& file) {
  const std::string name = format;
  if (name == "targa") return CheckTarga(file);
  if (name == "tiff") return CheckTiff(file);
  if (name == "jpeg") return CheckJpeg(file);
  if (name == "bmp") return CheckBmp(file);
  if (name != "png") return S_OK;
  const uint64_t fileBytes = file.Size();
  SourceStream in(file);
  return CheckPng(in, fileBytes);
}

}  // namespace DirectX::detail
