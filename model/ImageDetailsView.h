// The image details as the page shows them: names, size, pixel format and the
// statistics as colours. Built anew for every request; never updated after.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "model/Colors.h"

namespace Lumivex {

// Plain holder with no checks: numbers start at 0, strings empty and colour handles null until
// set. Copying a view copies the handles, so the copies share the same colour objects.
class ImageDetailsView {
 public:
  using ColorHandle = std::shared_ptr<IColor>;

  // String getters return references into this object, valid only while it lives and until the
  // matching setter replaces the value.
  const std::wstring& FileName() const { return fileName; }
  void FileName(const std::wstring& value) { fileName = value; }
  const std::wstring& FileType() const { return fileType; }
  void FileType(const std::wstring& value) { fileType = value; }
  // Width and Height stay 0 until set; nothing ties them to the format text.
  uint32_t Width() const { return width; }
  void Width(uint32_t value) { width = value; }
  uint32_t Height() const { return height; }
  void Height(uint32_t value) { height = value; }
  const std::wstring& Format() const { return format; }
  void Format(const std::wstring& value) { format = value; }

  // Each colour getter hands out another shared handle to the same object, so a caller keeps the
  // colour alive after the view is gone. A null handle shows as "0" in ToStringConverter and as an
  // opaque black brush in ToBrushConverter.
  ColorHandle MaxRed() const { return maxRed; }
  void MaxRed(ColorHandle value) { maxRed = std::move(value); }
  ColorHandle MaxGreen() const { return maxGreen; }
  void MaxGreen(ColorHandle value) { maxGreen = std::move(value); }
  ColorHandle MaxBlue() const { return maxBlue; }
  void MaxBlue(ColorHandle value) { maxBlue = std::move(value); }
  ColorHandle MaxLuminance() const { return maxLuminance; }
  void MaxLuminance(ColorHandle value) { maxLuminance = std::move(value); }
  ColorHandle MinRed() const { return minRed; }
  void MinRed(ColorHandle value) { minRed = std::move(value); }
  ColorHandle MinGreen() const { return minGreen; }
  void MinGreen(ColorHandle value) { minGreen = std::move(value); }
  ColorHandle MinBlue() const { return minBlue; }
  void MinBlue(ColorHandle value) { minBlue = std::move(value); }
  ColorHandle MinLuminance() const { return minLuminance; }
  void MinLuminance(ColorHandle value) { minLuminance = std::move(value); }
  ColorHandle AverageColor() const { return averageColor; }
  void AverageColor(ColorHandle value) { averageColor = std::move(value); }
  ColorHandle AverageLuminance() const { return averageLuminance; }
  void AverageLuminance(ColorHandle value) { averageLuminance = std::move(value); }
  ColorHandle LogAverageLuminance() const { return logAverageLuminance; }
  void LogAverageLuminance(ColorHandle value) { logAverageLuminance = std::move(value); }

 private:
  std::wstring fileName;
  std::wstring fileType;
  uint32_t width = 0;
  uint32_t height = 0;
  std::wstring format;
  // Eleven statistics: maximum and minimum of each channel and of luminance, plus the average
  // colour, the average luminance and the log-average luminance.
  ColorHandle maxRed;
  ColorHandle maxGreen;
  ColorHandle maxBlue;
  ColorHandle maxLuminance;
  ColorHandle minRed;
  ColorHandle minGreen;
  ColorHandle minBlue;
  ColorHandle minLuminance;
  ColorHandle averageColor;
  ColorHandle averageLuminance;
  ColorHandle logAverageLuminance;
};

}  // namespace Lumivex
