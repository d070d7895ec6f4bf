/*
 * Vets paths and sizes before any codec opens or allocates: a wide path becomes a file-system
 * path, readers need an existing, non-empty regular file, writers an absent path or a regular
 * file, and claimed dimensions must fit kMaxImageSide and kMaxImageBytes. FailRead pairs emptying
 * the image with a debugger message from ReportCodecError.
 */
#include "platform/imaging/FileChecks.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "platform/diagnostics/DebugOutput.h"
#include "platform/storage/Win32Errors.h"

namespace DirectX::detail {

HRESULT PathFromWide(const wchar_t* path, std::filesystem::path& result) {
  if (!path || !*path) return E_INVALIDARG;
  try {
    result = std::filesystem::path(std::wstring(path));
  } catch (const std::exception&) {
    return E_INVALIDARG;  // not convertible to the file system's encoding
  }
  return S_OK;
}

HRESULT CheckReadableFile(const std::filesystem::path& path) {
  struct stat st {};
  // stat follows links, so a link to a regular file may be read; a missing file or missing folder
  // on the way becomes E_FILE_NOT_FOUND, any other errno goes through HResultFromErrno.
  if (::stat(path.c_str(), &st) != 0)
    return errno == ENOENT || errno == ENOTDIR ? E_FILE_NOT_FOUND : Windows::Storage::HResultFromErrno(errno);
  // FIFOs, devices and folders are refused here, before any open could block on them.
  if (!S_ISREG(st.st_mode)) return E_NOT_SUPPORTED;
  if (st.st_size == 0) return E_HANDLE_EOF;
  return S_OK;
}

HRESULT CheckWritablePath(const std::filesystem::path& path) {
  struct stat st {};
  // lstat does not follow links, so a symbolic link is refused even when it points to a regular
  // file; an absent path passes because the writer creates it.
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? S_OK : Windows::Storage::HResultFromErrno(errno);
  return S_ISREG(st.st_mode) ? S_OK : E_NOT_SUPPORTED;
}

HRESULT CheckImageSize(long long width, long long height, long long depth, size_t bytesPerPixel) {
  if (width <= 0 || height <= 0 || depth <= 0) return E_INVALID_DATA;
  const auto side = static_cast<long long>(kMaxImageSide);
  if (width > side || height > side || depth > side) return E_FILE_TOO_LARGE;
  // Each factor is at most 2^14, the pixel size at most 16: no overflow.
  const auto bytes = static_cast<unsigned long long>(width) * static_cast<unsigned long long>(height) *
                     static_cast<unsigned long long>(depth) * bytesPerPixel;
  // For example, 16384 x 16384 x 1 at 4 bytes is exactly 2^30 and passes, while 16 bytes a pixel
  // gives 2^32 and fails.
  return bytes > kMaxImageBytes ? E_FILE_TOO_LARGE : S_OK;
}

void ReportCodecError(std::string_view what, const std::filesystem::path& path, std::string_view detail) {
  std::string message = std::string(what) + " '" + path.string() + "'";
  if (!detail.empty()) message += ": " + std::string(detail);
  message += "\n";
  OutputDebugStringA(message.c_str());
}

HRESULT FailRead(ScratchImage& image, HRESULT hr, std::string_view what, const std::filesystem::path& path,
                 std::string_view detail) {
  image.Release();
  ReportCodecError(what, path, detail);
  return hr;
}

}  // namespace DirectX::detail
