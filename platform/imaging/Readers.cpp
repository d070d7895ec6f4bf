#include <cwctype>
#include <filesystem>
#include <string>

#include "platform/imaging/DdsReader.h"
#include "platform/imaging/DirectXTex.h"
#include "platform/imaging/FileChecks.h"
#include "platform/imaging/JpegXr.h"
#include "platform/imaging/OiioCodec.h"

namespace DirectX {
namespace {

HRESULT Read(const wchar_t* path, const char* format, TexMetadata* metadata, ScratchImage& image) {
  image.Release();
  std::filesystem::path file;
  if (HRESULT hr = detail::PathFromWide(path, file); FAILED(hr)) return hr;
  return detail::ReadWithPlugin(file, format, metadata, image);
}

std::wstring LowerCaseType(const std::filesystem::path& path) {
  std::wstring type = path.extension().wstring();
  for (wchar_t& c : type) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  return type;
}

}  // namespace

HRESULT LoadFromDDSFile(const wchar_t* path, DDS_FLAGS, TexMetadata* metadata, ScratchImage& image) {
  image.Release();
  std::filesystem::path file;
  if (HRESULT hr = detail::PathFromWide(path, file); FAILED(hr)) return hr;
  // Uncompressed layouts keep their format; compressed ones are decoded to RGBA.
  HRESULT hr = detail::ReadUncompressedDds(file, metadata, image);
  return hr == S_FALSE ? detail::ReadWithPlugin(file, "dds", metadata, image) : hr;
}

HRESULT LoadFromTGAFile(const wchar_t* path, TexMetadata* metadata, ScratchImage& image) {
  return Read(path, "targa", metadata, image);
}

HRESULT LoadFromHDRFile(const wchar_t* path, TexMetadata* metadata, ScratchImage& image) {
  return Read(path, "hdr", metadata, image);
}

HRESULT LoadFromWICFile(const wchar_t* path, WIC_FLAGS, TexMetadata* metadata, ScratchImage& image,
                        WicMetadataCallback) {
  image.Release();
  std::filesystem::path file;
  if (HRESULT hr = detail::PathFromWide(path, file); FAILED(hr)) return hr;
  const std::wstring type = LowerCaseType(file);
  if (type == L".wdp" || type == L".hdp" || type == L".jxr") return detail::ReadJpegXr(file, metadata, image);
  const char* format = type == L".bmp"                       ? "bmp"
                       : type == L".jpg" || type == L".jpeg" ? "jpeg"
                       : type == L".png"                     ? "png"
                       : type == L".tif" || type == L".tiff" ? "tiff"
                                                             : nullptr;
  if (!format) return WINCODEC_ERR_COMPONENTNOTFOUND;
  return detail::ReadWithPlugin(file, format, metadata, image);
}

}  // namespace DirectX
