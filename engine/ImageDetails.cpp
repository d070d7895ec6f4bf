/*
 * Fills the loaded image's record and turns it into a view for the page, and names pixel formats
 * and strips file extensions. Set stores what an open knows about the file. CreateView copies each
 * statistic into a colour object and returns null until `valid` is set. Both DxgiFormatToString
 * and FileNameWithoutExtension are used by the record's own methods.
 */
#include "engine/ImageDetails.h"

#include <array>

namespace Lumivex {

namespace {

// Indexed directly by the enum value, so each name must stay at its enumerator's number: entry 2
// is R32G32B32A32_FLOAT because that enumerator is 2. Inserting or dropping an entry shifts every
// later name.
constexpr std::array<const wchar_t*, 116> kFormatNames{
    L"DXGI_FORMAT_UNKNOWN",
    L"DXGI_FORMAT_R32G32B32A32_TYPELESS",
    L"DXGI_FORMAT_R32G32B32A32_FLOAT",
    L"DXGI_FORMAT_R32G32B32A32_UINT",
    L"DXGI_FORMAT_R32G32B32A32_SINT",
    L"DXGI_FORMAT_R32G32B32_TYPELESS",
    L"DXGI_FORMAT_R32G32B32_FLOAT",
    L"DXGI_FORMAT_R32G32B32_UINT",
    L"DXGI_FORMAT_R32G32B32_SINT",
    L"DXGI_FORMAT_R16G16B16A16_TYPELESS",
    L"DXGI_FORMAT_R16G16B16A16_FLOAT",
    L"DXGI_FORMAT_R16G16B16A16_UNORM",
    L"DXGI_FORMAT_R16G16B16A16_UINT",
    L"DXGI_FORMAT_R16G16B16A16_SNORM",
    L"DXGI_FORMAT_R16G16B16A16_SINT",
    L"DXGI_FORMAT_R32G32_TYPELESS",
    L"DXGI_FORMAT_R32G32_FLOAT",
    L"DXGI_FORMAT_R32G32_UINT",
    L"DXGI_FORMAT_R32G32_SINT",
    L"DXGI_FORMAT_R32G8X24_TYPELESS",
    L"DXGI_FORMAT_D32_FLOAT_S8X24_UINT",
    L"DXGI_FORMAT_R32_FLOAT_X8X24_TYPELESS",
    L"DXGI_FORMAT_X32_TYPELESS_G8X24_UINT",
    L"DXGI_FORMAT_R10G10B10A2_TYPELESS",
    L"DXGI_FORMAT_R10G10B10A2_UNORM",
    L"DXGI_FORMAT_R10G10B10A2_UINT",
    L"DXGI_FORMAT_R11G11B10_FLOAT",
    L"DXGI_FORMAT_R8G8B8A8_TYPELESS",
    L"DXGI_FORMAT_R8G8B8A8_UNORM",
    L"DXGI_FORMAT_R8G8B8A8_UNORM_SRGB",
    L"DXGI_FORMAT_R8G8B8A8_UINT",
    L"DXGI_FORMAT_R8G8B8A8_SNORM",
    L"DXGI_FORMAT_R8G8B8A8_SINT",
    L"DXGI_FORMAT_R16G16_TYPELESS",
    L"DXGI_FORMAT_R16G16_FLOAT",
    L"DXGI_FORMAT_R16G16_UNORM",
    L"DXGI_FORMAT_R16G16_UINT",
    L"DXGI_FORMAT_R16G16_SNORM",
    L"DXGI_FORMAT_R16G16_SINT",
    L"DXGI_FORMAT_R32_TYPELESS",
    L"DXGI_FORMAT_D32_FLOAT",
    L"DXGI_FORMAT_R32_FLOAT",
    L"DXGI_FORMAT_R32_UINT",
    L"DXGI_FORMAT_R32_SINT",
    L"DXGI_FORMAT_R24G8_TYPELESS",
    L"DXGI_FORMAT_D24_UNORM_S8_UINT",
    L"DXGI_FORMAT_R24_UNORM_X8_TYPELESS",
    L"DXGI_FORMAT_X24_TYPELESS_G8_UINT",
    L"DXGI_FORMAT_R8G8_TYPELESS",
    L"DXGI_FORMAT_R8G8_UNORM",
    L"DXGI_FORMAT_R8G8_UINT",
    L"DXGI_FORMAT_R8G8_SNORM",
    L"DXGI_FORMAT_R8G8_SINT",
    L"DXGI_FORMAT_R16_TYPELESS",
    L"DXGI_FORMAT_R16_FLOAT",
    L"DXGI_FORMAT_D16_UNORM",
    L"DXGI_FORMAT_R16_UNORM",
    L"DXGI_FORMAT_R16_UINT",
    L"DXGI_FORMAT_R16_SNORM",
    L"DXGI_FORMAT_R16_SINT",
    L"DXGI_FORMAT_R8_TYPELESS",
    L"DXGI_FORMAT_R8_UNORM",
    L"DXGI_FORMAT_R8_UINT",
    L"DXGI_FORMAT_R8_SNORM",
    L"DXGI_FORMAT_R8_SINT",
    L"DXGI_FORMAT_A8_UNORM",
    L"DXGI_FORMAT_R1_UNORM",
    L"DXGI_FORMAT_R9G9B9E5_SHAREDEXP",
    L"DXGI_FORMAT_R8G8_B8G8_UNORM",
    L"DXGI_FORMAT_G8R8_G8B8_UNORM",
    L"DXGI_FORMAT_BC1_TYPELESS",
    L"DXGI_FORMAT_BC1_UNORM",
    L"DXGI_FORMAT_BC1_UNORM_SRGB",
    L"DXGI_FORMAT_BC2_TYPELESS",
    L"DXGI_FORMAT_BC2_UNORM",
    L"DXGI_FORMAT_BC2_UNORM_SRGB",
    L"DXGI_FORMAT_BC3_TYPELESS",
    L"DXGI_FORMAT_BC3_UNORM",
    L"DXGI_FORMAT_BC3_UNORM_SRGB",
    L"DXGI_FORMAT_BC4_TYPELESS",
    L"DXGI_FORMAT_BC4_UNORM",
    L"DXGI_FORMAT_BC4_SNORM",
    L"DXGI_FORMAT_BC5_TYPELESS",
    L"DXGI_FORMAT_BC5_UNORM",
    L"DXGI_FORMAT_BC5_SNORM",
    L"DXGI_FORMAT_B5G6R5_UNORM",
    L"DXGI_FORMAT_B5G5R5A1_UNORM",
    L"DXGI_FORMAT_B8G8R8A8_UNORM",
    L"DXGI_FORMAT_B8G8R8X8_UNORM",
    L"DXGI_FORMAT_R10G10B10_XR_BIAS_A2_UNORM",
    L"DXGI_FORMAT_B8G8R8A8_TYPELESS",
    L"DXGI_FORMAT_B8G8R8A8_UNORM_SRGB",
    L"DXGI_FORMAT_B8G8R8X8_TYPELESS",
    L"DXGI_FORMAT_B8G8R8X8_UNORM_SRGB",
    L"DXGI_FORMAT_BC6H_TYPELESS",
    L"DXGI_FORMAT_BC6H_UF16",
    L"DXGI_FORMAT_BC6H_SF16",
    L"DXGI_FORMAT_BC7_TYPELESS",
    L"DXGI_FORMAT_BC7_UNORM",
    L"DXGI_FORMAT_BC7_UNORM_SRGB",
    L"DXGI_FORMAT_AYUV",
    L"DXGI_FORMAT_Y410",
    L"DXGI_FORMAT_Y416",
    L"DXGI_FORMAT_NV12",
    L"DXGI_FORMAT_P010",
    L"DXGI_FORMAT_P016",
    L"DXGI_FORMAT_420_OPAQUE",
    L"DXGI_FORMAT_YUY2",
    L"DXGI_FORMAT_Y210",
    L"DXGI_FORMAT_Y216",
    L"DXGI_FORMAT_NV11",
    L"DXGI_FORMAT_AI44",
    L"DXGI_FORMAT_IA44",
    L"DXGI_FORMAT_P8",
    L"DXGI_FORMAT_A8P8",
    L"DXGI_FORMAT_B4G4R4A4_UNORM",
};

// A channel statistic is shown as a colour lit only in its own channel; CreateView passes zeros
// for the other two, so a maxRed of 3.5 becomes (3.5, 0, 0).
std::shared_ptr<IColor> ChannelColor(float red, float green, float blue) {
  auto color = std::make_shared<Color>();
  color->Red(red);
  color->Green(green);
  color->Blue(blue);
  return color;
}

// Only the red component is set here; the luminance values are handed over through it.
std::shared_ptr<IColor> GreyColor(float value) {
  auto color = std::make_shared<GreyValueColor>();
  color->Red(value);
  return color;
}

}  // namespace

// The name keeps everything before its last dot, so "scene.v2.hdr" is stored as "scene.v2"; the
// type is stored exactly as passed.
void ImageDetails::Set(const std::wstring& name, const std::wstring& type, uint32_t imageWidth, uint32_t imageHeight,
                       DXGI_FORMAT imageFormat) {
  fileName = FileNameWithoutExtension(name);
  fileType = type;
  width = imageWidth;
  height = imageHeight;
  format = imageFormat;
}

std::shared_ptr<ImageDetailsView> ImageDetails::CreateView() const {
  // The names and size are set at open, but the view waits for the statistics, so a page asking
  // before the first run gets null.
  if (!valid) return nullptr;
  auto view = std::make_shared<ImageDetailsView>();
  view->FileName(fileName);
  view->FileType(fileType);
  view->Width(width);
  view->Height(height);
  view->Format(DxgiFormatToString(format));
  view->MaxRed(ChannelColor(maxRed, 0.0f, 0.0f));
  view->MaxGreen(ChannelColor(0.0f, maxGreen, 0.0f));
  view->MaxBlue(ChannelColor(0.0f, 0.0f, maxBlue));
  view->MaxLuminance(GreyColor(maxLuminance));
  view->MinRed(ChannelColor(minRed, 0.0f, 0.0f));
  view->MinGreen(ChannelColor(0.0f, minGreen, 0.0f));
  view->MinBlue(ChannelColor(0.0f, 0.0f, minBlue));
  view->MinLuminance(GreyColor(minLuminance));
  view->AverageColor(ChannelColor(averageRed, averageGreen, averageBlue));
  view->AverageLuminance(GreyColor(averageLuminance));
  view->LogAverageLuminance(GreyColor(logAverageLuminance));
  return view;
}

// FORCE_UINT is checked first because its value lies far beyond the table. Any other value from
// 116 up, including newer enumerators, falls through to the bare prefix.
std::wstring DxgiFormatToString(DXGI_FORMAT format) {
  if (format == DXGI_FORMAT_FORCE_UINT) return L"DXGI_FORMAT_FORCE_UINT";
  if (format < kFormatNames.size()) return kFormatNames[format];
  return L"DXGI_FORMAT";
}

// With no dot the whole name comes back; a name that starts with its only dot, such as ".hdr",
// becomes empty.
std::wstring FileNameWithoutExtension(const std::wstring& name) {
  const size_t dot = name.rfind(L'.');
  return dot == std::wstring::npos ? name : name.substr(0, dot);
}

}  // namespace Lumivex
