/*
 * Finds the scan order a Radiance file declares and rearranges a decoded image to match it.
 * ReadScanOrder reads the file through a SourceStream, past the header, to the resolution line.
 * ApplyScanOrder then takes that order and an image decoded with each scanline as one row, and
 * copies its pixels into a new image of the shape the order describes.
 */
#include "platform/imaging/RadianceOrientation.h"

#include <cstring>
#include <sstream>
#include <string>

namespace DirectX::detail {

std::optional<ScanOrder> ReadScanOrder(const SourceFile& file) {
  SourceStream in(file);
  std::string line;
  // The header ends at its first empty line; a bounded number of lines.
  for (int lines = 0;; ++lines) {
    // At most 4097 lines are read, so a file with no empty line ends the search.
    if (lines > 4096 || !std::getline(in, line)) return std::nullopt;
    if (line.empty()) break;
  }
  if (!std::getline(in, line)) return std::nullopt;
  std::istringstream words(line);
  std::string first, second;
  long firstSize = 0, secondSize = 0;
  // The two sizes must parse as numbers but are not used; the picture's size comes from the
  // decoded image.
  if (!(words >> first >> firstSize >> second >> secondSize) || first.size() != 2 || second.size() != 2)
    return std::nullopt;
  auto sign = [](char c) { return c == '+' || c == '-'; };
  if (!sign(first[0]) || !sign(second[0])) return std::nullopt;
  ScanOrder order{};
  // Example: "-Y 512 +X 768" gives rowsFirst, topDown and leftToRight all true, so ApplyScanOrder
  // returns at once.
  if (first[1] == 'Y' && second[1] == 'X') {
    order = {true, first[0] == '-', second[0] == '+'};
  } else if (first[1] == 'X' && second[1] == 'Y') {
    order = {false, second[0] == '-', first[0] == '+'};
  } else {
    return std::nullopt;
  }
  return order;
}

HRESULT ApplyScanOrder(const ScanOrder& order, ScratchImage& image) {
  if (order.rowsFirst && order.topDown && order.leftToRight) return S_OK;
  const Image& decoded = *image.GetImage(0, 0, 0);
  const size_t pixel = BitsPerPixel(decoded.format) / 8;
  // Rows of the decoded image are the file's scanlines, of `inner` pixels.
  const size_t outer = decoded.height, inner = decoded.width;
  // Column scanlines swap the sides: for "+X 768 -Y 512" the decoder hands back 768 rows of 512,
  // and the picture is 768 wide and 512 high.
  const size_t width = order.rowsFirst ? inner : outer, height = order.rowsFirst ? outer : inner;
  ScratchImage picture;
  // On failure the decoded image is left as it was.
  if (HRESULT hr = picture.Initialize2D(decoded.format, width, height, 1, 1); FAILED(hr)) return hr;
  const Image& target = *picture.GetImage(0, 0, 0);
  for (size_t i = 0; i < outer; ++i) {
    const uint8_t* scanline = decoded.pixels + i * decoded.rowPitch;
    for (size_t j = 0; j < inner; ++j) {
      size_t x, y;
      if (order.rowsFirst) {
        y = order.topDown ? i : height - 1 - i;
        x = order.leftToRight ? j : width - 1 - j;
      } else {
        x = order.leftToRight ? i : width - 1 - i;
        y = order.topDown ? j : height - 1 - j;
      }
      std::memcpy(target.pixels + y * target.rowPitch + x * pixel, scanline + j * pixel, pixel);
    }
  }
  image = std::move(picture);
  return S_OK;
}

}  // namespace DirectX::detail
