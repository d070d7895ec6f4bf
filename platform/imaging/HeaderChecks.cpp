#include "platform/imaging/HeaderChecks.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/imaging/FileChecks.h"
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

// Deflate turns at most 258 bytes into 2 bits: 1032 to 1 at its best.
constexpr uint64_t kDeflateRatio = 1032;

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
uint64_t RunLengthLeftOver(const uint8_t* data, uint64_t size, bool four, uint64_t width, uint64_t height) {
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
      if (size - at < 2) break;
      x += data[at];
      y += data[at + 1];
      at += 2;
    } else {
      x += second;
      const uint64_t bytes = four ? (second + 1u) / 2 : second;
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
    const uint64_t leftOver =
        RunLengthLeftOver(file.Data() + dataOffset, data, compression == kRle4, uint64_t(width), uint64_t(height));
    return leftOver > data * kLeftOverPerByte ? E_HANDLE_EOF : S_OK;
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

HRESULT CheckJpeg(std::istream& in, uint64_t fileBytes) {
  uint8_t m[4];
  if (!ReadAt(in, 0, m, 2) || m[0] != 0xFF || m[1] != 0xD8) return E_INVALID_DATA;
  uint64_t offset = 2;
  for (;;) {
    if (!ReadAt(in, offset, m, 4)) return E_HANDLE_EOF;
    if (m[0] != 0xFF) return E_INVALID_DATA;
    const uint8_t marker = m[1];
    if (marker == 0xFF) {  // fill byte
      ++offset;
      continue;
    }
    if (marker == 0xD9 || marker == 0xDA) return S_OK;  // no frame header before the data: the decoder decides
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      offset += 2;
      continue;
    }
    const uint32_t length = Big(m + 2, 2);
    if (length < 2 || offset + 2 + length > fileBytes) return E_HANDLE_EOF;
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      uint8_t f[6];
      if (length < 8 || !ReadAt(in, offset + 4, f, sizeof f)) return E_INVALID_DATA;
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

// The first directory of a TIFF file (classic or BigTIFF, either byte order):
// the fields that size the image and say where its data lies.
class TiffDirectory {
 public:
  struct Field {
    uint32_t type = 0;
    uint64_t count = 0;
    uint64_t valueAt = 0;  // where the values lie in the file
  };

  // False when the header or the directory do not lie within the file.
  bool Read(const SourceFile& file) {
    data_ = file.Data();
    size_ = file.Size();
    if (size_ < 8 || (std::memcmp(data_, "II", 2) != 0 && std::memcmp(data_, "MM", 2) != 0)) return false;
    big_ = data_[0] == 'M';
    const uint64_t version = Get(2, 2);
    uint64_t directory, entries, entryBytes = 12, countBytes = 2;
    if (version == 42) {
      directory = Get(4, 4);
    } else if (version == 43 && size_ >= 16 && Get(4, 2) == 8) {
      wide_ = true;
      entryBytes = 20;
      countBytes = 8;
      directory = Get(8, 8);
    } else {
      return false;
    }
    if (directory > size_ || size_ - directory < countBytes) return false;
    entries = Get(directory, static_cast<int>(countBytes));
    if (entries == 0 || entries > (size_ - directory - countBytes) / entryBytes) return false;
    headerEnd_ = wide_ ? 16 : 8;
    directory_ = directory;
    directoryEnd_ = directory + countBytes + entries * entryBytes;
    for (uint64_t i = 0; i < entries; ++i) {
      const uint64_t at = directory + countBytes + i * entryBytes;
      const uint32_t tag = static_cast<uint32_t>(Get(at, 2));
      Field field{static_cast<uint32_t>(Get(at + 2, 2)), Get(at + 4, wide_ ? 8 : 4), 0};
      const uint64_t bytes = TypeBytes(field.type);
      const uint64_t inline_ = wide_ ? 8 : 4;
      const uint64_t valueAt = at + 4 + (wide_ ? 8 : 4);
      if (bytes == 0) {
        field.count = 0;  // of no type read here
      } else if (field.count > size_ / bytes) {
        return false;
      } else if (field.count * bytes <= inline_) {
        field.valueAt = valueAt;
      } else {
        field.valueAt = Get(valueAt, static_cast<int>(inline_));
        if (field.valueAt > size_ || field.count * bytes > size_ - field.valueAt) return false;
      }
      fields_.push_back({tag, field});
    }
    return true;
  }

  const Field* Find(uint32_t tag) const {
    for (const auto& [t, field] : fields_) {
      if (t == tag && field.count > 0) return &field;
    }
    return nullptr;
  }

  // Whether `offset` lies in the file's header or in this directory's entries.
  bool InHeader(uint64_t offset) const {
    return offset < headerEnd_ || (offset >= directory_ && offset < directoryEnd_);
  }

  // Value `index` of an integer field; `fallback` when the field is absent.
  uint64_t Value(uint32_t tag, uint64_t fallback, uint64_t index = 0) const {
    const Field* field = Find(tag);
    if (!field) return fallback;
    if (index >= field->count) index = field->count - 1;
    const uint64_t bytes = TypeBytes(field->type);
    return Get(field->valueAt + index * bytes, static_cast<int>(bytes));
  }

 private:
  // Bytes of the integer types (BYTE, SHORT, LONG, LONG8): 0 for the others.
  static uint64_t TypeBytes(uint32_t type) {
    return type == 1 ? 1 : type == 3 ? 2 : type == 4 ? 4 : type == 16 ? 8 : 0;
  }
  uint64_t Get(uint64_t at, int bytes) const {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= uint64_t(data_[at + (big_ ? bytes - 1 - i : i)]) << (8 * i);
    return v;
  }

  const uint8_t* data_ = nullptr;
  uint64_t size_ = 0;
  bool big_ = false;
  bool wide_ = false;
  uint64_t headerEnd_ = 0, directory_ = 0, directoryEnd_ = 0;
  std::vector<std::pair<uint32_t, Field>> fields_;
};

// What a compression can decode from one stored byte at most: bytes of its
// own output, pixels or rows; none for the schemes with no bound.
struct TiffBound {
  enum Unit { kNone, kBytes, kPixels, kRows } unit;
  uint64_t perByte;
};

TiffBound TiffBoundOf(uint64_t compression) {
  switch (compression) {
    case 1:  // none
      return {TiffBound::kBytes, 1};
    case 5:  // LZW: a code of at least 9 bits stands for at most 4096 bytes
      return {TiffBound::kBytes, 4096 * 8 / 9 + 1};
    case 8:  // deflate, also under PixarLog's 16-bit codes
    case 32946:
    case 32909:
      return {TiffBound::kBytes, kDeflateRatio};
    case 32773:  // PackBits: 2 bytes give 128
      return {TiffBound::kBytes, 64};
    case 32809:  // ThunderScan: a byte repeats a 4-bit pixel at most 63 times
      return {TiffBound::kPixels, 63};
    case 32766:  // NeXT: a byte paints at most 63 2-bit pixels
      return {TiffBound::kPixels, 63};
    case 34676:  // SGI LogLuv: a run of 2 bytes gives 129 bytes of one byte plane
      return {TiffBound::kBytes, 65};
    case 34677:  // SGI LogLuv, 24-bit: stored as it is
      return {TiffBound::kBytes, 1};
    case 2:  // CCITT fax codes: at least a bit for every row, whatever its width
    case 3:
    case 4:
    case 32771:
      return {TiffBound::kRows, 8};
    case 6:  // JPEG, old and new: Huffman codes take a bit for every 8 x 8 block
    case 7:
      return {TiffBound::kPixels, 8 * 64};
    case 34925:
      // LZMA: its most likely bit costs -log2(2017/2048) > 0.022 bits, and
      // the longest match, 273 bytes, takes 14 such decisions.
      return {TiffBound::kBytes, 8 * 273 * 1000 / (14 * 22) + 1};
    case 50000:  // Zstandard: every block of at most 128 KiB has a 3-byte header and a byte
      return {TiffBound::kBytes, (128 << 10) / 4};
    default:
      // JBIG is arithmetic-coded, WebP's codes may take no bits, LERC
      // describes a constant tile in a few bytes.
      return {TiffBound::kNone, 0};
  }
}

// Whether the JPEG stream of a chunk bounds its size: false for an
// arithmetic-coded frame, or one whose height is left to a DNL marker.
bool BoundedJpegFrame(const uint8_t* data, uint64_t size) {
  if (size < 2 || data[0] != 0xFF || data[1] != 0xD8) return true;  // tables only: the codec decides
  for (uint64_t at = 2; at + 4 <= size;) {
    if (data[at] != 0xFF) return true;
    const uint8_t marker = data[at + 1];
    if (marker == 0xFF) {
      ++at;
      continue;
    }
    if (marker == 0xD9 || marker == 0xDA) return true;
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      at += 2;
      continue;
    }
    const uint64_t length = Big(data + at + 2, 2);
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
      return marker < 0xC9 && at + 9 <= size && Big(data + at + 5, 2) != 0;
    at += 2 + length;
  }
  return true;
}

HRESULT CheckTiff(const SourceFile& file) {
  TiffDirectory d;
  if (!d.Read(file)) return E_INVALID_DATA;
  constexpr uint32_t kWidth = 256, kHeight = 257, kBits = 258, kCompression = 259, kPhotometric = 262,
                     kStripOffsets = 273, kSamples = 277, kRowsPerStrip = 278, kStripBytes = 279, kPlanar = 284,
                     kTileWidth = 322, kTileLength = 323, kTileOffsets = 324, kTileBytes = 325, kInterchangeBytes = 514,
                     kSubsampling = 530;
  const uint64_t width = d.Value(kWidth, 0), height = d.Value(kHeight, 0);
  const uint64_t samples = d.Value(kSamples, 1), bits = d.Value(kBits, 1);
  if (width == 0 || height == 0 || samples == 0 || samples > 64 || bits == 0 || bits > 64) return E_INVALID_DATA;
  const uint64_t pixelBits = samples * bits;
  if (HRESULT hr = CheckImageSize(static_cast<long long>(std::min<uint64_t>(width, 1u << 30)),
                                  static_cast<long long>(std::min<uint64_t>(height, 1u << 30)), 1,
                                  std::max<size_t>(1, pixelBits / 8));
      FAILED(hr))
    return hr;
  const uint64_t compression = d.Value(kCompression, 1);
  const bool planes = d.Value(kPlanar, 1) == 2;
  // Subsampled colour: blocks of sx x sy luma samples and one of each chroma.
  uint64_t sx = 1, sy = 1;
  if (d.Value(kPhotometric, 0) == 6 && samples == 3 && !planes) {
    sx = d.Value(kSubsampling, 2, 0);
    sy = d.Value(kSubsampling, 2, 1);
    if ((sx != 1 && sx != 2 && sx != 4) || (sy != 1 && sy != 2 && sy != 4) || sy > sx) return E_INVALID_DATA;
    // The library places the chroma of 4 x 4 blocks wrongly; the JPEG codec
    // upsamples by itself.
    if (sx == 4 && sy == 4 && compression != 7) return E_NOT_SUPPORTED;
  }
  const bool tiled = d.Find(kTileWidth) != nullptr;
  uint64_t chunks;
  if (tiled) {
    const uint64_t tileWidth = d.Value(kTileWidth, 0), tileLength = d.Value(kTileLength, 0);
    if (tileWidth == 0 || tileLength == 0) return E_INVALID_DATA;
    // The decoder makes room for a whole tile, however little of it the image covers.
    if (HRESULT hr = CheckImageSize(static_cast<long long>(std::min<uint64_t>(tileWidth, 1u << 30)),
                                    static_cast<long long>(std::min<uint64_t>(tileLength, 1u << 30)), 1,
                                    std::max<size_t>(1, pixelBits / 8));
        FAILED(hr))
      return hr;
    chunks = ((width + tileWidth - 1) / tileWidth) * ((height + tileLength - 1) / tileLength);
  } else {
    const uint64_t rows = std::clamp<uint64_t>(d.Value(kRowsPerStrip, height), 1, height);
    chunks = (height + rows - 1) / rows;
  }
  if (planes) chunks *= samples;
  const TiffBound bound = TiffBoundOf(compression);
  if (bound.unit == TiffBound::kNone) return E_NOT_SUPPORTED;
  // Every chunk the image needs lies within the file, and none starts inside
  // the file's header or its first directory.
  const uint32_t offsetsTag = tiled ? kTileOffsets : kStripOffsets, bytesTag = tiled ? kTileBytes : kStripBytes;
  const TiffDirectory::Field* offsets = d.Find(offsetsTag);
  const TiffDirectory::Field* counts = d.Find(bytesTag);
  if (!offsets || offsets->count < chunks || (counts && counts->count < chunks)) return E_INVALID_DATA;
  uint64_t stored = 0;
  for (uint64_t i = 0; i < chunks; ++i) {
    const uint64_t offset = d.Value(offsetsTag, 0, i);
    const uint64_t bytes = counts ? d.Value(bytesTag, 0, i) : 0;
    if (offset > file.Size() || bytes > file.Size() - offset) return E_HANDLE_EOF;
    if (bytes > 0 && d.InHeader(offset)) return E_INVALID_DATA;
    if (compression == 7 && !BoundedJpegFrame(file.Data() + offset, bytes)) return E_NOT_SUPPORTED;
    stored += bytes;
  }
  // Without byte counts the decoder takes the rest of the file.
  if (!counts) stored = file.Size();
  // Old-style JPEG may keep its stream apart from the strips.
  if (compression == 6) stored += std::min<uint64_t>(d.Value(kInterchangeBytes, 0), file.Size());
  const uint64_t pixels = width * height;
  uint64_t claimed;
  switch (bound.unit) {
    case TiffBound::kRows:
      claimed = height;
      break;
    case TiffBound::kPixels:
      claimed = pixels;
      break;
    default:
      if (compression == 32909)
        claimed = pixels * samples * 2;  // 16-bit codes
      else if (compression == 34676)
        claimed = pixels * (samples == 1 ? 2 : 4);  // byte planes
      else if (compression == 34677)
        claimed = pixels * 3;
      else if (sx * sy > 1)
        claimed = ((width + sx - 1) / sx) * ((height + sy - 1) / sy) * (sx * sy + 2) * ((bits + 7) / 8);
      else
        claimed = (width * pixelBits + 7) / 8 * height;
  }
  return stored * bound.perByte < claimed ? E_HANDLE_EOF : S_OK;
}

}  // namespace

HRESULT CheckHeader(const char* format, const SourceFile& file) {
  const std::string name = format;
  if (name == "targa") return CheckTarga(file);
  if (name == "tiff") return CheckTiff(file);
  if (name == "bmp") return CheckBmp(file);
  if (name != "png" && name != "jpeg") return S_OK;
  const uint64_t fileBytes = file.Size();
  SourceStream in(file);
  if (name == "png") return CheckPng(in, fileBytes);
  return CheckJpeg(in, fileBytes);
}

}  // namespace DirectX::detail
