// A folder of the file system, named by its path.
#pragma once

#include <filesystem>
#include <string>

#include "platform/async/AsyncOperation.h"
#include "platform/storage/StorageFile.h"

namespace Windows::Storage {

class StorageFolder {
 public:
  explicit StorageFolder(std::filesystem::path path) : path_(std::move(path)) {}

  const std::filesystem::path& Path() const { return path_; }

  // The path of `name` in this folder. `name` must be one path component (no
  // separator, not "." or ".."), so that no name reaches outside the folder;
  // otherwise E_INVALIDARG.
  std::filesystem::path PathOf(const std::wstring& name) const;

  // The existing regular file `name` of this folder, else E_FILE_NOT_FOUND.
  Windows::Foundation::IAsyncOperation<StorageFile> GetFileAsync(const std::wstring& name) const;
  StorageFile GetFile(const std::wstring& name) const;

 private:
  std::filesystem::path path_;
};

}  // namespace Windows::Storage
