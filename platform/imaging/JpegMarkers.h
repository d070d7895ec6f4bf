// The markers of a JPEG stream, found as libjpeg finds them: the decoders
// trust what the header segments say, and skip what lies between them.
#pragma once

#include <cstdint>
#include <vector>

namespace DirectX::detail {

// Where the marker at or after `at` starts (its last 0xFF), skipping, as
// libjpeg does, bytes other than 0xFF, fill bytes and stuffed zeros (0xFF
// 0x00); `size` when no marker follows.
uint64_t NextJpegMarker(const uint8_t* data, uint64_t size, uint64_t at);

// The stream with the bytes removed that libjpeg skips between the segments
// before the first scan, or empty when there are none. libjpeg reads past
// them, with a warning the codec takes for a failure.
std::vector<uint8_t> JpegWithoutStrayBytes(const uint8_t* data, uint64_t size);

// Whether the IPTC records of an APP13 segment's `bytes` (after its length)
// lie within it, where Photoshop's layout puts them. The JPEG codec reads
// them as far as their own sizes say.
bool IptcWithinSegment(const uint8_t* segment, uint64_t bytes);

// Whether the JPEG stream of a TIFF chunk bounds its size: false for an
// arithmetic-coded frame, or one whose height is left to a DNL marker.
bool BoundedJpegFrame(const uint8_t* data, uint64_t size);

}  // namespace DirectX::detail
