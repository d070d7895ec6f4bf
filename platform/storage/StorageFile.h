// A file of the file system, named by its path. The asynchronous operations do
// their I/O on the worker pool; the synchronous forms do it on the caller.
// Failures raise HResultError (E_ACCESSDENIED, E_FILE_NOT_FOUND, E_NOT_SUPPORTED
// for a source that is no regular file, ...).
#pragma once

#include <filesystem>
#include <string>

#include "platform/async/AsyncOperation.h"

namespace Windows::Storage {

class StorageFolder;

enum class NameCollisionOption {
  ReplaceExisting,  // the only choice the program uses
};

class StorageFile {
 public:
  explicit StorageFile(std::filesystem::path path) : path_(std::move(path)) {}

  const std::filesystem::path& Path() const { return path_; }
  // The last path component, e.g. "memorial.hdr".
  std::wstring Name() const;
  // The text from the last dot of the name on, e.g. ".hdr"; the whole name when
  // the dot is its first character (".hdr"); empty when the name has no dot.
  std::wstring FileType() const;
  // The name without its type.
  std::wstring DisplayName() const;

  // Copies the file into `folder` under `desiredName` (one path component),
  // replacing a file of that name, and returns the copy. Only a regular file is
  // copied: a directory or FIFO fails at once, without blocking.
  Windows::Foundation::IAsyncOperation<StorageFile> CopyAsync(const StorageFolder& folder,
                                                              const std::wstring& desiredName,
                                                              NameCollisionOption option) const;
  StorageFile Copy(const StorageFolder& folder, const std::wstring& desiredName, NameCollisionOption option) const;

  Windows::Foundation::IAsyncAction DeleteAsync() const;
  void Delete() const;

  // Moves this file over `fileToReplace` (which need not exist) as a
  // FileReplacement would write it: into the file its links name, keeping its
  // mode, owner and other names. A rename when it can, else a copy (flushed
  // before it takes the target's place) and a removal of this file; once the
  // target holds the content, the move has succeeded.
  Windows::Foundation::IAsyncAction MoveAndReplaceAsync(const StorageFile& fileToReplace) const;
  void MoveAndReplace(const StorageFile& fileToReplace) const;

 private:
  std::filesystem::path path_;
};

}  // namespace Windows::Storage
