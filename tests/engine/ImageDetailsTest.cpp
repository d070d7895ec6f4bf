/*
 * Checks the free helpers FileNameWithoutExtension and DxgiFormatToString and the ImageDetails
 * record. Set replaces name, type, size and format but leaves the statistics and validity alone.
 * CreateView gives null until valid is set, then a view whose colour objects are separate from the
 * record and from other views.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "engine/ImageDetails.h"

namespace Lumivex {
namespace {

TEST(ImageDetails, FileNameWithoutExtensionUsesTheLastDot) {
  // Only the text from the last dot on is dropped: "archive.tar.hdr" keeps "archive.tar", ".hdr"
  // leaves nothing, "trailing." loses just the dot, and a name without a dot stays whole.
  const std::pair<const wchar_t*, const wchar_t*> cases[] = {
      {L"archive.tar.hdr", L"archive.tar"},
      {L"noext", L"noext"},
      {L".hdr", L""},
      {L"scene.night.hdr", L"scene.night"},
      {L"memorial.hdr", L"memorial"},
      {L"trailing.", L"trailing"},
      {L"", L""},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(FileNameWithoutExtension(name), expected);
}

TEST(ImageDetails, DxgiFormatToStringNamesTheEnumerators) {
  // Values past 115, up to 0xFFFFFFFE, expect the bare "DXGI_FORMAT", while 0xFFFFFFFF has its own
  // FORCE_UINT name.
  const std::pair<uint32_t, const wchar_t*> cases[] = {
      {0, L"DXGI_FORMAT_UNKNOWN"},
      {2, L"DXGI_FORMAT_R32G32B32A32_FLOAT"},
      {10, L"DXGI_FORMAT_R16G16B16A16_FLOAT"},
      {28, L"DXGI_FORMAT_R8G8B8A8_UNORM"},
      {41, L"DXGI_FORMAT_R32_FLOAT"},
      {87, L"DXGI_FORMAT_B8G8R8A8_UNORM"},
      {106, L"DXGI_FORMAT_420_OPAQUE"},
      {115, L"DXGI_FORMAT_B4G4R4A4_UNORM"},
      {116, L"DXGI_FORMAT"},
      {130, L"DXGI_FORMAT"},
      {0xFFFFFFFEu, L"DXGI_FORMAT"},
      {0xFFFFFFFFu, L"DXGI_FORMAT_FORCE_UINT"},
  };
  for (const auto& [format, expected] : cases) {
    EXPECT_EQ(DxgiFormatToString(static_cast<DXGI_FORMAT>(format)), expected) << format;
  }
  // Each of the values 0 to 115 has a name of its own: a row repeated from
  // its neighbour shows as a name given twice.
  std::set<std::wstring> names;
  for (uint32_t format = 0; format <= 115; ++format) {
    const std::wstring name = DxgiFormatToString(static_cast<DXGI_FORMAT>(format));
    // rfind from position 0 checks that the name begins with the prefix, so the bare "DXGI_FORMAT"
    // fallback fails here for any value in 0 to 115.
    EXPECT_EQ(name.rfind(L"DXGI_FORMAT_", 0), 0u) << format;
    EXPECT_TRUE(names.insert(name).second) << format << " repeats a name";
  }
}

TEST(ImageDetails, SetKeepsTheStatisticsAndValidity) {
  ImageDetails details;
  details.valid = true;
  details.maxRed = 3.0f;
  // valid and maxRed are set before Set and must still hold afterwards. The upper-case ".HDR" is
  // kept as given in fileType, while GetFileName drops it at the last dot.
  details.Set(L"scene.night.HDR", L".HDR", 300, 200, DXGI_FORMAT_R32G32B32A32_FLOAT);
  EXPECT_EQ(details.GetFileName(), L"scene.night");
  EXPECT_EQ(details.fileType, L".HDR");
  EXPECT_EQ(details.width, 300u);
  EXPECT_EQ(details.height, 200u);
  EXPECT_EQ(details.format, DXGI_FORMAT_R32G32B32A32_FLOAT);
  EXPECT_TRUE(details.valid);
  EXPECT_EQ(details.maxRed, 3.0f);
}

TEST(ImageDetails, CreateViewIsNullUntilValidThenHoldsCopies) {
  ImageDetails details;
  details.Set(L"studio.hdr", L".hdr", 4, 2, DXGI_FORMAT_R32G32B32A32_FLOAT);
  // valid has not been set, so a record with its name and size filled in still gives no view.
  EXPECT_EQ(details.CreateView(), nullptr);

  details.maxRed = 5.0f;
  details.maxGreen = 6.0f;
  details.maxBlue = 7.0f;
  details.maxLuminance = 6.5f;
  details.minRed = 0.1f;
  details.minGreen = 0.2f;
  details.minBlue = 0.3f;
  details.minLuminance = 0.25f;
  details.averageRed = 1.0f;
  details.averageGreen = 2.0f;
  details.averageBlue = 3.0f;
  details.averageLuminance = 1.9f;
  details.logAverageLuminance = 1.5f;
  details.valid = true;
  const auto view = details.CreateView();
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->FileName(), L"studio");
  EXPECT_EQ(view->FileType(), L".hdr");
  EXPECT_EQ(view->Width(), 4u);
  EXPECT_EQ(view->Height(), 2u);
  EXPECT_EQ(view->Format(), L"DXGI_FORMAT_R32G32B32A32_FLOAT");

  struct Expected {
    std::shared_ptr<IColor> color;
    float red, green, blue;
  };
  // A single-channel extreme puts its value in its own channel and 0 in the others. A luminance
  // value repeats in all three channels, and the average colour carries the three channel
  // averages.
  const Expected expected[] = {
      {view->MaxRed(), 5.0f, 0.0f, 0.0f},
      {view->MaxGreen(), 0.0f, 6.0f, 0.0f},
      {view->MaxBlue(), 0.0f, 0.0f, 7.0f},
      {view->MaxLuminance(), 6.5f, 6.5f, 6.5f},
      {view->MinRed(), 0.1f, 0.0f, 0.0f},
      {view->MinGreen(), 0.0f, 0.2f, 0.0f},
      {view->MinBlue(), 0.0f, 0.0f, 0.3f},
      {view->MinLuminance(), 0.25f, 0.25f, 0.25f},
      {view->AverageColor(), 1.0f, 2.0f, 3.0f},
      {view->AverageLuminance(), 1.9f, 1.9f, 1.9f},
      {view->LogAverageLuminance(), 1.5f, 1.5f, 1.5f},
  };
  for (const Expected& e : expected) {
    ASSERT_NE(e.color, nullptr);
    EXPECT_EQ(e.color->Red(), e.red);
    EXPECT_EQ(e.color->Green(), e.green);
    EXPECT_EQ(e.color->Blue(), e.blue);
    EXPECT_EQ(e.color->Alpha(), 1.0f);
  }
  // Luminance values come back as GreyValueColor and the average as Color, both behind the IColor
  // pointer.
  EXPECT_NE(std::dynamic_pointer_cast<GreyValueColor>(view->MaxLuminance()), nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<Color>(view->AverageColor()), nullptr);

  // The view is a snapshot: later changes of the record and of another view do not reach it.
  details.maxRed = 9.0f;
  const auto second = details.CreateView();
  // This compares the shared pointers, so the two views must hold distinct colour objects.
  EXPECT_NE(second->MaxRed(), view->MaxRed());
  // Writing through the second view's colour, and the earlier change of maxRed to 9, both leave
  // the first view at 5.
  second->MaxRed()->Red(11.0f);
  EXPECT_EQ(view->MaxRed()->Red(), 5.0f);
}

}  // namespace
}  // namespace Lumivex
