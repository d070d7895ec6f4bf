// Every read of a file runs in a decoder process of its own: a decoder that
// crashes, hangs or grows on a hostile file must not take the program along.
#include <filesystem>

#include "platform/imaging/DecoderProcess.h"
#include "platform/imaging/DirectXTex.h"
#include "platform/imaging/FileChecks.h"
#include "platform/imaging/InProcessReading.h"

namespace DirectX {
namespace {

HRESULT Read(const wchar_t* path, detail::ReaderKind kind, TexMetadata* metadata, ScratchImage& image) {
  image.Release();
  std::filesystem::path file;
  if (HRESULT hr = detail::PathFromWide(path, file); FAILED(hr)) return hr;
  if (kind == detail::ReaderKind::Wic && !detail::HasWicDecoder(file)) return WINCODEC_ERR_COMPONENTNOTFOUND;
  // Checked here too, so that no decoder is started for what cannot be read
  // (and none blocks on a FIFO).
  if (HRESULT hr = detail::CheckReadableFile(file); FAILED(hr)) return hr;
  const HRESULT hr = detail::ReadInDecoderProcess(detail::ReaderName(kind), file, image);
  if (SUCCEEDED(hr) && metadata) *metadata = image.GetMetadata();
  return hr;
}

HRESULT ReadHeader(const wchar_t* path, detail::ReaderKind kind, TexMetadata& metadata) {
  std::filesystem::path file;
  if (HRESULT hr = detail::PathFromWide(path, file); FAILED(hr)) return hr;
  if (kind == detail::ReaderKind::Wic && !detail::HasWicDecoder(file)) return WINCODEC_ERR_COMPONENTNOTFOUND;
  if (HRESULT hr = detail::CheckReadableFile(file); FAILED(hr)) return hr;
  return detail::ReadHeaderInDecoderProcess(detail::ReaderName(kind), file, metadata);
}

}  // namespace

HRESULT GetMetadataFromDDSFile(const wchar_t* path, DDS_FLAGS, TexMetadata& metadata) {
  return ReadHeader(path, detail::ReaderKind::Dds, metadata);
}

HRESULT GetMetadataFromTGAFile(const wchar_t* path, TexMetadata& metadata) {
  return ReadHeader(path, detail::ReaderKind::Tga, metadata);
}

HRESULT GetMetadataFromHDRFile(const wchar_t* path, TexMetadata& metadata) {
  return ReadHeader(path, detail::ReaderKind::Hdr, metadata);
}

HRESULT GetMetadataFromWICFile(const wchar_t* path, WIC_FLAGS, TexMetadata& metadata) {
  return ReadHeader(path, detail::ReaderKind::Wic, metadata);
}

HRESULT LoadFromDDSFile(const wchar_t* path, DDS_FLAGS, TexMetadata* metadata, ScratchImage& image) {
  return Read(path, detail::ReaderKind::Dds, metadata, image);
}

HRESULT LoadFromTGAFile(const wchar_t* path, TexMetadata* metadata, ScratchImage& image) {
  return Read(path, detail::ReaderKind::Tga, metadata, image);
}

HRESULT LoadFromHDRFile(const wchar_t* path, TexMetadata* metadata, ScratchImage& image) {
  return Read(path, detail::ReaderKind::Hdr, metadata, image);
}

HRESULT LoadFromWICFile(const wchar_t* path, WIC_FLAGS, TexMetadata* metadata, ScratchImage& image,
                        WicMetadataCallback) {
  return Read(path, detail::ReaderKind::Wic, metadata, image);
}

}  // namespace DirectX
