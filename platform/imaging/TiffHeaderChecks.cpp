#include "platform/imaging/TiffHeaderChecks.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <utility>
#include <vector>

#include "platform/imaging/FileChecks.h"
#include "platform/imaging/HeaderChecks.h"
#include "platform/imaging/JpegMarkers.h"
#include "platform/storage/Win32Errors.h"

namespace DirectX::detail {
namespace {

// A directory of a TIFF file (classic or BigTIFF, either byte order): the
// fields that size the image and say where its data lies.
class TiffDirectory {
 public:
  struct Field {
    uint32_t type = 0;
    uint64_t count = 0;
    uint64_t valueAt = 0;  // where the values lie in the file
  };

  // Reads the directory at `directory` (0: the first). False when the header
  // or the directory do not lie within the file, or a field that locates or
  // describes the pixels does not either.
  bool Read(const SourceFile& file, uint64_t directory = 0) {
    data_ = file.Data();
    size_ = file.Size();
    fields_.clear();
    if (size_ < 8 || (std::memcmp(data_, "II", 2) != 0 && std::memcmp(data_, "MM", 2) != 0)) return false;
    big_ = data_[0] == 'M';
    const uint64_t version = Get(2, 2);
    uint64_t entries, entryBytes = 12, countBytes = 2;
    if (version == 42) {
      if (directory == 0) directory = Get(4, 4);
    } else if (version == 43 && size_ >= 16 && Get(4, 2) == 8) {
      wide_ = true;
      entryBytes = 20;
      countBytes = 8;
      if (directory == 0) directory = Get(8, 8);
    } else {
      return false;
    }
    if (directory > size_ || size_ - directory < countBytes) return false;
    entries = Get(directory, static_cast<int>(countBytes));
    if (entries == 0 || entries > (size_ - directory - countBytes) / entryBytes) return false;
    headerEnd_ = wide_ ? 16 : 8;
    directory_ = directory;
    directoryEnd_ = directory + countBytes + entries * entryBytes;
    const uint64_t inline_ = wide_ ? 8 : 4;
    next_ = size_ - directoryEnd_ >= inline_ ? Get(directoryEnd_, static_cast<int>(inline_)) : 0;
    for (uint64_t i = 0; i < entries; ++i) {
      const uint64_t at = directory + countBytes + i * entryBytes;
      const uint32_t tag = static_cast<uint32_t>(Get(at, 2));
      Field field{static_cast<uint32_t>(Get(at + 2, 2)), Get(at + 4, wide_ ? 8 : 4), 0};
      const uint64_t bytes = TypeBytes(field.type);
      const uint64_t valueAt = at + 4 + (wide_ ? 8 : 4);
      bool within = true;
      if (bytes == 0) {
        field.count = 0;  // of no type read here
      } else if (field.count > size_ / bytes) {
        within = false;
      } else if (field.count * bytes <= inline_) {
        field.valueAt = valueAt;
      } else {
        field.valueAt = Get(valueAt, static_cast<int>(inline_));
        within = field.valueAt <= size_ && field.count * bytes <= size_ - field.valueAt;
      }
      // The library ignores any other field whose values lie outside the
      // file (private ones, XMP, Photoshop's), and so do we.
      if (!within && AboutPixels(tag)) return false;
      if (within) fields_.push_back({tag, field});
    }
    return true;
  }

  // Where the next directory lies (0 when none follows), and where this
  // directory says so.
  uint64_t Next() const { return next_; }
  uint64_t NextLinkAt() const { return directoryEnd_; }
  // Where the header points at the first directory.
  uint64_t FirstLinkAt() const { return wide_ ? 8 : 4; }

  // A copy of the file in which this directory, which `linkAt` points at,
  // holds two rows where the file holds one: two strips over the same bytes.
  std::vector<uint8_t> WithRowTwice(uint64_t linkAt) const {
    constexpr uint32_t kHeight = 257, kStripOffsets = 273, kRowsPerStrip = 278, kStripBytes = 279;
    const int word = wide_ ? 8 : 4, countBytes = wide_ ? 8 : 2;
    const size_t entryBytes = wide_ ? 20 : 12;
    const uint32_t longType = wide_ ? 16 : 4;
    std::vector<uint8_t> out(data_, data_ + size_);
    out.resize((out.size() + 1) & ~size_t(1), 0);
    const uint64_t arrays = out.size();
    out.resize(arrays + 4 * word, 0);
    const uint64_t offset = Value(kStripOffsets, 0), bytes = Value(kStripBytes, 0);
    for (int i = 0; i < 2; ++i) {
      Put(out, arrays + i * word, offset, word);
      Put(out, arrays + (2 + i) * word, bytes, word);
    }
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> entries;
    const auto add = [&](uint32_t tag, uint32_t type, uint64_t count, uint64_t value) {
      std::vector<uint8_t> entry(entryBytes, 0);
      Put(entry, 0, tag, 2);
      Put(entry, 2, type, 2);
      Put(entry, 4, count, word);
      Put(entry, 4 + word, value, type == 16 ? 8 : 4);  // a value inline starts the field
      entries.push_back({tag, entry});
    };
    add(kHeight, 4, 1, 2);
    add(kRowsPerStrip, 4, 1, 1);
    add(kStripOffsets, longType, 2, arrays);
    add(kStripBytes, longType, 2, arrays + 2 * word);
    for (uint64_t at = directory_ + countBytes; at + entryBytes <= directoryEnd_; at += entryBytes) {
      const uint32_t tag = static_cast<uint32_t>(Get(at, 2));
      if (tag != kHeight && tag != kRowsPerStrip && tag != kStripOffsets && tag != kStripBytes)
        entries.push_back({tag, std::vector<uint8_t>(data_ + at, data_ + at + entryBytes)});
    }
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    const uint64_t directory = out.size();
    out.resize(directory + countBytes, 0);
    Put(out, directory, entries.size(), countBytes);
    for (const auto& [tag, entry] : entries) out.insert(out.end(), entry.begin(), entry.end());
    out.resize(out.size() + word, 0);
    Put(out, out.size() - word, next_, word);
    Put(out, linkAt, directory, word);
    return out;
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
  // The fields that locate the pixel data or say how to decode it.
  static bool AboutPixels(uint32_t tag) {
    static constexpr uint32_t kTags[] = {254, 255, 256, 257, 258, 259, 262, 266, 273, 277, 278, 279, 284,
                                         317, 320, 322, 323, 324, 325, 338, 339, 347, 513, 514, 530};
    return std::find(std::begin(kTags), std::end(kTags), tag) != std::end(kTags);
  }
  // Bytes of the integer types (BYTE, SHORT, LONG, LONG8): 0 for the others.
  static uint64_t TypeBytes(uint32_t type) {
    return type == 1 ? 1 : type == 3 ? 2 : type == 4 ? 4 : type == 16 ? 8 : 0;
  }
  void Put(std::vector<uint8_t>& out, uint64_t at, uint64_t v, int bytes) const {
    for (int i = 0; i < bytes; ++i) out[at + (big_ ? bytes - 1 - i : i)] = static_cast<uint8_t>(v >> (8 * i));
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
  uint64_t headerEnd_ = 0, directory_ = 0, directoryEnd_ = 0, next_ = 0;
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

// A reduced-resolution image (a thumbnail, a preview) may come before the
// full one; a few directories are looked at for it, no more.
constexpr int kDirectoriesLooked = 8;

// The directory the reader opens, and its index; false when the first
// directory cannot be read. `linkAt` tells where the file points at it.
bool ReadImageDirectory(const SourceFile& file, TiffDirectory& image, int& index, uint64_t* linkAt = nullptr) {
  constexpr uint32_t kNewSubfileType = 254;
  const auto reduced = [](const TiffDirectory& d) { return (d.Value(kNewSubfileType, 0) & 1) != 0; };
  index = 0;
  if (!image.Read(file)) return false;
  if (linkAt) *linkAt = image.FirstLinkAt();
  TiffDirectory next = image;
  for (int i = 1; i < kDirectoriesLooked && reduced(next) && next.Next() != 0; ++i) {
    const uint64_t at = next.NextLinkAt();
    if (!next.Read(file, next.Next())) break;  // a broken later directory: the first stays
    if (!reduced(next)) {
      image = next;
      index = i;
      if (linkAt) *linkAt = at;
      break;
    }
  }
  return true;
}

}  // namespace

TiffImage TiffImageToRead(const SourceFile& file) {
  constexpr uint32_t kHeight = 257, kBits = 258, kPhotometric = 262, kStripOffsets = 273, kStripBytes = 279,
                     kPlanar = 284, kTileWidth = 322, kExtraSamples = 338;
  TiffDirectory d;
  TiffImage image;
  if (!ReadImageDirectory(file, d, image.index)) return image;
  const uint64_t bits = d.Value(kBits, 1);
  image.cieLab = d.Value(kPhotometric, 0) == 8 && (bits == 8 || bits == 16);
  image.associatedAlpha = d.Value(kExtraSamples, 0) == 1;
  image.rowTwice = bits == 64 && d.Value(kHeight, 0) == 1 && d.Value(kPlanar, 1) == 1 && !d.Find(kTileWidth) &&
                   d.Find(kStripBytes) && d.Find(kStripOffsets);
  return image;
}

std::vector<uint8_t> TiffWithRowTwice(const SourceFile& file) {
  TiffDirectory d;
  int index = 0;
  uint64_t linkAt = 0;
  if (!ReadImageDirectory(file, d, index, &linkAt)) return {};
  return d.WithRowTwice(linkAt);
}

HRESULT CheckTiff(const SourceFile& file) {
  TiffDirectory d;
  int index = 0;
  if (!ReadImageDirectory(file, d, index)) return E_INVALID_DATA;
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

}  // namespace DirectX::detail
