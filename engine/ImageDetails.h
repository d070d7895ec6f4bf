// The record of the loaded image: its names, size and pixel format, filled
// when a file is opened, and its statistics, filled by the first processing
// run after the open.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "model/ImageDetailsView.h"
#include "platform/d3d11/DxgiFormat.h"

namespace Lumivex {

struct ImageDetails {
  bool valid = false;     // the statistics belong to the current image
  std::wstring fileName;  // without extension
  std::wstring fileType;  // with its dot, letter case kept
  uint32_t width = 0;
  uint32_t height = 0;
  DXGI_FORMAT format = DXGI_FORMAT_UNKNOWN;
  float maxRed = 0.0f;
  float maxGreen = 0.0f;
  float maxBlue = 0.0f;
  float maxLuminance = 0.0f;
  float minRed = 0.0f;
  float minGreen = 0.0f;
  float minBlue = 0.0f;
  float minLuminance = 0.0f;
  float averageRed = 0.0f;
  float averageGreen = 0.0f;
  float averageBlue = 0.0f;
  float averageLuminance = 0.0f;
  float logAverageLuminance = 0.0f;

  // Stores the name without extension, the type, the size and the format;
  // leaves `valid` and the statistics alone.
  void Set(const std::wstring& name, const std::wstring& type, uint32_t imageWidth, uint32_t imageHeight,
           DXGI_FORMAT imageFormat);
  const std::wstring& GetFileName() const { return fileName; }
  // A new view with copies of the values, or null while the statistics are not valid.
  std::shared_ptr<ImageDetailsView> CreateView() const;
};

// The enumerator's name for 0 to 115 and FORCE_UINT, "DXGI_FORMAT" otherwise.
std::wstring DxgiFormatToString(DXGI_FORMAT format);

// The text before the last dot; the whole name without a dot.
std::wstring FileNameWithoutExtension(const std::wstring& name);

}  // namespace Lumivex
