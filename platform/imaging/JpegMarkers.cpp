/*
 * Walks JPEG marker segments the way libjpeg does, to drop the bytes it would skip with a warning
 * and to check APP13 IPTC records and the frame header before a codec trusts their sizes. Each
 * walk starts after the SOI marker, steps from segment to segment with NextJpegMarker, and stops
 * at the first scan or at EOI.
 */
#include "platform/imaging/JpegMarkers.h"

#include <cstring>

namespace DirectX::detail {
namespace {

uint32_t Big16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }

bool Standalone(uint8_t marker) { return marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7); }

}  // namespace

// For example, FF FF D8 at `at` = 0 returns 1, the last 0xFF of the run. FF 00 is a stuffed zero,
// and the search goes on after it.
uint64_t NextJpegMarker(const uint8_t* data, uint64_t size, uint64_t at) {
  while (at < size) {
    while (at < size && data[at] != 0xFF) ++at;
    while (at + 1 < size && data[at + 1] == 0xFF) ++at;
    if (at + 1 >= size) return size;
    if (data[at + 1] != 0x00) return at;
    at += 2;
  }
  return size;
}

std::vector<uint8_t> JpegWithoutStrayBytes(const uint8_t* data, uint64_t size) {
  std::vector<uint8_t> kept;
  if (size < 2 || data[0] != 0xFF || data[1] != 0xD8) return kept;
  uint64_t at = 2, copied = 0;
  while (at < size) {
    const uint64_t marker = NextJpegMarker(data, size, at);
    // Four bytes are needed to read the marker and its length; a truncated tail ends the walk and
    // is kept as it is.
    if (marker + 4 > size) break;
    bool stray = false;  // fill bytes alone are no fault
    for (uint64_t i = at; i < marker && !stray; ++i) stray = data[i] != 0xFF;
    // The bytes from the end of the previous segment up to the marker are dropped: what comes
    // before them is copied, and copying resumes at the marker. Stuffed zeros in the gap count as
    // stray, since 0x00 is not 0xFF.
    if (stray) {
      kept.insert(kept.end(), data + copied, data + at);
      copied = marker;
    }
    const uint8_t code = data[marker + 1];
    if (code == 0xDA || code == 0xD9) break;
    at = marker + 2 + (Standalone(code) ? 0 : Big16(data + marker + 2));
  }
  // Nothing was dropped, so the result is empty and the caller reads the original bytes.
  if (copied == 0) return {};
  kept.insert(kept.end(), data + copied, data + size);
  return kept;
}

bool IptcWithinSegment(const uint8_t* segment, uint64_t bytes) {
  // "Photoshop 3.0", a zero, "8BIM", resource 0x0404 (IPTC), 4 bytes the
  // codec skips, then the size of the records it reads.
  static const char kHeader[] = "Photoshop 3.0\0008BIM\004\004";
  constexpr uint64_t kHeaderBytes = sizeof kHeader - 1, kSizeAt = kHeaderBytes + 4;
  if (bytes < kHeaderBytes || std::memcmp(segment, kHeader, kHeaderBytes) != 0) return true;  // not read as IPTC
  // The IPTC block's 16-bit size must be present and fit in the segment after it, and every record
  // the walk reaches must fit within that size.
  if (bytes < kSizeAt + 2) return false;
  uint64_t size = Big16(segment + kSizeAt);
  if (size > bytes - kSizeAt - 2) return false;
  // Each record: 0x1C, its record and dataset numbers, its size, its data.
  for (const uint8_t* record = segment + kSizeAt + 2; size >= 5 && record[0] == 0x1C;) {
    const uint64_t recordBytes = 5 + Big16(record + 3);
    if (recordBytes > size) return false;
    record += recordBytes;
    size -= recordBytes;
  }
  return true;
}

bool BoundedJpegFrame(const uint8_t* data, uint64_t size) {
  if (size < 2 || data[0] != 0xFF || data[1] != 0xD8) return true;  // tables only: the codec decides
  for (uint64_t at = NextJpegMarker(data, size, 2); at + 4 <= size; at = NextJpegMarker(data, size, at)) {
    const uint8_t marker = data[at + 1];
    if (marker == 0xD9 || marker == 0xDA) return true;
    if (Standalone(marker)) {
      at += 2;
      continue;
    }
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
      return marker < 0xC9 && at + 9 <= size && Big16(data + at + 5) != 0;
    at += 2 + Big16(data + at + 2);
  }
  return true;
}

}  // namespace DirectX::detail
