/*
 * Turns a name into a path inside a folder, refusing any name that is not a single path component,
 * and looks up an existing regular file by name, either directly or on the worker pool.
 */
#include "platform/storage/StorageFolder.h"

#include <sys/stat.h>

#include <cerrno>

#include "platform/storage/Win32Errors.h"

namespace Windows::Storage {

std::filesystem::path StorageFolder::PathOf(const std::wstring& name) const {
  // The two-character wstring holds '/' and NUL; a plain literal would end at the NUL, so the
  // explicit length makes find_first_of look for both. For example, L"a/b", L".." and L"" all
  // raise E_INVALIDARG.
  if (name.empty() || name == L"." || name == L".." ||
      name.find_first_of(std::wstring(L"/\0", 2)) != std::wstring::npos)
    throw HResultError(E_INVALIDARG, "not a file name in a folder");
  return path_ / std::filesystem::path(name);
}

StorageFile StorageFolder::GetFile(const std::wstring& name) const {
  std::filesystem::path path = PathOf(name);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) ThrowFileError(errno, "open", path);
  // stat follows links, so a link to a regular file is accepted. A directory or any other
  // non-regular entry reports ENOENT, which becomes E_FILE_NOT_FOUND.
  if (!S_ISREG(st.st_mode)) ThrowFileError(ENOENT, "open", path);
  return StorageFile(path);
}

Windows::Foundation::IAsyncOperation<StorageFile> StorageFolder::GetFileAsync(const std::wstring& name) const {
  return Windows::Foundation::CreateAsync<StorageFile>([folder = *this, name] { return folder.GetFile(name); });
}

}  // namespace Windows::Storage
