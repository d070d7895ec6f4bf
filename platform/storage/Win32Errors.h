// Result codes of failed file operations, in the platform's numbering
// (HRESULT_FROM_WIN32 of the system error), and the mapping from errno.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "platform/d3d11/ComBase.h"

constexpr HRESULT HResultFromWin32(uint32_t code) { return MakeHResult(0x80070000u | (code & 0xFFFFu)); }

constexpr HRESULT E_FILE_NOT_FOUND = HResultFromWin32(2);       // ERROR_FILE_NOT_FOUND
constexpr HRESULT E_PATH_NOT_FOUND = HResultFromWin32(3);       // ERROR_PATH_NOT_FOUND
constexpr HRESULT E_INVALID_DATA = HResultFromWin32(13);        // ERROR_INVALID_DATA
constexpr HRESULT E_HANDLE_EOF = HResultFromWin32(38);          // ERROR_HANDLE_EOF
constexpr HRESULT E_NOT_SUPPORTED = HResultFromWin32(50);       // ERROR_NOT_SUPPORTED
constexpr HRESULT E_DISK_FULL = HResultFromWin32(112);          // ERROR_DISK_FULL
constexpr HRESULT E_ALREADY_EXISTS = HResultFromWin32(183);     // ERROR_ALREADY_EXISTS
constexpr HRESULT E_FILENAME_TOO_LONG = HResultFromWin32(206);  // ERROR_FILENAME_EXCED_RANGE
constexpr HRESULT E_FILE_TOO_LARGE = HResultFromWin32(223);     // ERROR_FILE_TOO_LARGE
constexpr HRESULT E_DIRECTORY = HResultFromWin32(267);          // ERROR_DIRECTORY

namespace Windows::Storage {

// E_ACCESSDENIED for permission errors, the codes above for the others, E_FAIL otherwise.
HRESULT HResultFromErrno(int error);

// Raises an HResultError for errno `error`, naming the operation and the path.
[[noreturn]] void ThrowFileError(int error, std::string_view operation, const std::filesystem::path& path);

}  // namespace Windows::Storage
