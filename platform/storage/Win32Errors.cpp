/*
 * Translates errno values into the HRESULT codes of file errors and raises them with a message
 * naming the operation, the path and the system's error text.
 */
#include "platform/storage/Win32Errors.h"

#include <cerrno>
#include <cstring>
#include <string>

namespace Windows::Storage {

// Several errno values share one code: EACCES, EPERM and EROFS all become E_ACCESSDENIED. Any
// value not listed, including 0, becomes E_FAIL.
HRESULT HResultFromErrno(int error) {
  switch (error) {
    case ENOENT:
      return E_FILE_NOT_FOUND;
    case ENOTDIR:
      return E_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
      return E_ACCESSDENIED;
    case EEXIST:
    case ENOTEMPTY:
      return E_ALREADY_EXISTS;
    case ENOSPC:
    case EDQUOT:
      return E_DISK_FULL;
    case ENAMETOOLONG:
      return E_FILENAME_TOO_LONG;
    case EFBIG:
      return E_FILE_TOO_LARGE;
    case EISDIR:
      return E_DIRECTORY;
    case ENOMEM:
      return E_OUTOFMEMORY;
    case EINVAL:
      return E_INVALIDARG;
    default:
      return E_FAIL;
  }
}

void ThrowFileError(int error, std::string_view operation, const std::filesystem::path& path) {
  std::string message(operation);
  // For example, ThrowFileError(ENOENT, "open", "/tmp/a") raises E_FILE_NOT_FOUND with the message
  // "open '/tmp/a': " followed by strerror's text.
  message += " '" + path.string() + "': " + std::strerror(error);
  throw HResultError(HResultFromErrno(error), message);
}

}  // namespace Windows::Storage
