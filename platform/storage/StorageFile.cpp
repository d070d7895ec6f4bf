/*
 * Carries out operations on the file a StorageFile path names: splitting its name, copying,
 * deleting and moving it over another file. A copy opens its source with OpenRegularFile, streams
 * it into a FileReplacement on the target, then commits that replacement. A move first tries a
 * rename when the target is absent or is a regular file with a single link, and otherwise copies
 * the same way and then unlinks the source. Each Async form captures copies of the file and its
 * arguments and runs the synchronous form through CreateAsync or CreateAsyncAction.
 */
#include "platform/storage/StorageFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/storage/FileReplacement.h"
#include "platform/storage/StorageFolder.h"
#include "platform/storage/Win32Errors.h"

namespace Windows::Storage {
namespace {

using Windows::Foundation::CreateAsync;
using Windows::Foundation::CreateAsyncAction;

// Owns one descriptor and closes it when destroyed; a negative value owns nothing. Release hands
// the descriptor over without closing it, and a move leaves its source at -1. Move assignment is
// deleted, so an owned descriptor is never overwritten without being closed.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.Release()) {}
  FileDescriptor& operator=(FileDescriptor&&) = delete;
  int Get() const { return fd_; }
  int Release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Opens `path` for reading without blocking (a FIFO would block a plain open)
// and accepts only a regular file.
FileDescriptor OpenRegularFile(const std::filesystem::path& path) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (fd.Get() < 0) ThrowFileError(errno, "open", path);
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) ThrowFileError(errno, "stat", path);
  // The type is checked with fstat on the opened descriptor rather than on the path, so the file
  // that was tested is the one that gets read.
  if (!S_ISREG(st.st_mode)) throw HResultError(E_NOT_SUPPORTED, "not a regular file '" + path.string() + "'");
  return fd;
}

}  // namespace

std::wstring StorageFile::Name() const { return path_.filename().wstring(); }

std::wstring StorageFile::FileType() const {
  std::wstring name = Name();
  size_t dot = name.rfind(L'.');
  return dot == std::wstring::npos ? std::wstring() : name.substr(dot);
}

// The name minus the length of its type: "memorial.hdr" has 12 characters minus 4 for ".hdr",
// giving "memorial". ".hdr" alone gives an empty display name.
std::wstring StorageFile::DisplayName() const {
  std::wstring name = Name();
  return name.substr(0, name.size() - FileType().size());
}

// The collision option is not read. PathOf checks the name before the source is opened, so a bad
// name raises E_INVALIDARG without opening or creating any file.
StorageFile StorageFile::Copy(const StorageFolder& folder, const std::wstring& desiredName, NameCollisionOption) const {
  std::filesystem::path target = folder.PathOf(desiredName);
  FileDescriptor source = OpenRegularFile(path_);
  FileReplacement copy(target);
  copy.WriteFrom(source.Get(), path_);
  copy.Commit(false);
  return StorageFile(target);
}

// lstat examines the entry itself, so a symbolic link is removed rather than what it names. A
// directory is refused with EISDIR, which maps to E_DIRECTORY.
void StorageFile::Delete() const {
  struct stat st {};
  if (::lstat(path_.c_str(), &st) != 0) ThrowFileError(errno, "delete", path_);
  if (S_ISDIR(st.st_mode)) ThrowFileError(EISDIR, "delete", path_);
  if (::unlink(path_.c_str()) != 0) ThrowFileError(errno, "delete", path_);
}

void StorageFile::MoveAndReplace(const StorageFile& fileToReplace) const {
  struct stat st {};
  if (::lstat(path_.c_str(), &st) != 0) ThrowFileError(errno, "move", path_);
  if (!S_ISREG(st.st_mode)) throw HResultError(E_NOT_SUPPORTED, "not a regular file '" + path_.string() + "'");
  const std::filesystem::path target = ResolveLinks(fileToReplace.Path());
  struct stat existing {};
  // errno is read right after the failed stat. Any error other than ENOENT, such as a parent
  // folder that cannot be searched, raises before anything is changed.
  const bool exists = ::stat(target.c_str(), &existing) == 0;
  if (!exists && errno != ENOENT) ThrowFileError(errno, "move", target);
  // A rename would give a file with other names a new one of its own.
  if (!exists || (S_ISREG(existing.st_mode) && existing.st_nlink == 1)) {
    // A file this process may not change (another's, or on a read-only
    // file system) goes the copy's way, which makes a file of its own.
    bool carried = true;
    try {
      // Gives the source the existing target's mode and owner before the rename, so the renamed
      // file keeps them. Only an HResultError is caught; it sends the move down the copy path
      // instead.
      if (exists) CarryModeAndOwner(OpenRegularFile(path_).Get(), existing, target);
    } catch (const HResultError&) {
      carried = false;
    }
    if (carried) {
      if (::rename(path_.c_str(), target.c_str()) == 0) return;
      // EXDEV means the two paths lie on different file systems, so the move falls through to the
      // copy. Any other rename error raises.
      if (errno != EXDEV) ThrowFileError(errno, "move", target);
    }
  }
  // Reached for a target with more than one link or one that is not a regular file, for a mode or
  // owner that could not be carried over, or for a rename across file systems.
  FileDescriptor source = OpenRegularFile(path_);
  FileReplacement replacement(target);
  replacement.WriteFrom(source.Get(), path_);
  replacement.Commit();
  // The target holds the file now, whatever comes: a source that cannot be
  // removed stays to whoever made it.
  ::unlink(path_.c_str());
}

Windows::Foundation::IAsyncOperation<StorageFile> StorageFile::CopyAsync(const StorageFolder& folder,
                                                                         const std::wstring& desiredName,
                                                                         NameCollisionOption option) const {
  // The lambda captures the file and its arguments by value, so the operation does not depend on
  // the caller's objects once it runs on the pool.
  return CreateAsync<StorageFile>(
      [file = *this, folder, desiredName, option] { return file.Copy(folder, desiredName, option); });
}

Windows::Foundation::IAsyncAction StorageFile::DeleteAsync() const {
  return CreateAsyncAction([file = *this] { file.Delete(); });
}

Windows::Foundation::IAsyncAction StorageFile::MoveAndReplaceAsync(const StorageFile& fileToReplace) const {
  return CreateAsyncAction([file = *this, fileToReplace] { file.MoveAndReplace(fileToReplace); });
}

}  // namespace Windows::Storage
