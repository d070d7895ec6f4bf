#include "platform/storage/StorageFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "platform/storage/FileWriting.h"
#include "platform/storage/StorageFolder.h"
#include "platform/storage/Win32Errors.h"

namespace Windows::Storage {
namespace {

using Windows::Foundation::CreateAsync;
using Windows::Foundation::CreateAsyncAction;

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
  if (!S_ISREG(st.st_mode)) throw HResultError(E_NOT_SUPPORTED, "not a regular file '" + path.string() + "'");
  return fd;
}

// Writes the content of `source` into a new file next to `target`, then renames
// it over `target`: readers of `target` never see a half-written file, and a
// failure leaves `target` as it was. A `durable` copy is on the disk before it
// takes the place of `target`.
void CopyIntoPlace(int source, const std::filesystem::path& sourcePath, const std::filesystem::path& target,
                   bool durable) {
  // A short name of its own, so that a target name near the length limit still fits.
  std::string pattern = (target.parent_path() / ".lumivex-copy-XXXXXX").string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  FileDescriptor out(::mkostemp(name.data(), O_CLOEXEC));
  if (out.Get() < 0) ThrowFileError(errno, "create", target);
  const std::filesystem::path temporary(name.data());
  try {
    struct stat st {};
    if (::fstat(source, &st) != 0) ThrowFileError(errno, "stat", sourcePath);
    if (::fchmod(out.Get(), st.st_mode & 0777) != 0) ThrowFileError(errno, "create", target);
    std::vector<char> buffer(1 << 16);
    for (;;) {
      ssize_t got = ::read(source, buffer.data(), buffer.size());
      if (got < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        ThrowFileError(errno, "read", sourcePath);
      }
      if (got == 0) break;
      WriteAll(out.Get(), buffer.data(), static_cast<size_t>(got), target);
    }
    if (durable) FlushToDisk(out.Get(), target);
    if (::close(out.Release()) != 0) ThrowFileError(errno, "write", target);
    if (::rename(temporary.c_str(), target.c_str()) != 0) ThrowFileError(errno, "replace", target);
  } catch (...) {
    ::unlink(temporary.c_str());
    throw;
  }
}

}  // namespace

std::wstring StorageFile::Name() const { return path_.filename().wstring(); }

std::wstring StorageFile::FileType() const {
  std::wstring name = Name();
  size_t dot = name.rfind(L'.');
  return dot == std::wstring::npos ? std::wstring() : name.substr(dot);
}

std::wstring StorageFile::DisplayName() const {
  std::wstring name = Name();
  return name.substr(0, name.size() - FileType().size());
}

StorageFile StorageFile::Copy(const StorageFolder& folder, const std::wstring& desiredName, NameCollisionOption) const {
  std::filesystem::path target = folder.PathOf(desiredName);
  FileDescriptor source = OpenRegularFile(path_);
  CopyIntoPlace(source.Get(), path_, target, false);
  return StorageFile(target);
}

void StorageFile::Delete() const {
  struct stat st {};
  if (::lstat(path_.c_str(), &st) != 0) ThrowFileError(errno, "delete", path_);
  if (S_ISDIR(st.st_mode)) ThrowFileError(EISDIR, "delete", path_);
  if (::unlink(path_.c_str()) != 0) ThrowFileError(errno, "delete", path_);
}

void StorageFile::MoveAndReplace(const StorageFile& fileToReplace) const {
  const std::filesystem::path& target = fileToReplace.Path();
  struct stat st {};
  if (::lstat(path_.c_str(), &st) != 0) ThrowFileError(errno, "move", path_);
  if (!S_ISREG(st.st_mode)) throw HResultError(E_NOT_SUPPORTED, "not a regular file '" + path_.string() + "'");
  if (::rename(path_.c_str(), target.c_str()) == 0) return;
  if (errno != EXDEV) ThrowFileError(errno, "move", target);
  FileDescriptor source = OpenRegularFile(path_);
  CopyIntoPlace(source.Get(), path_, target, true);
  if (::unlink(path_.c_str()) != 0) ThrowFileError(errno, "delete", path_);
}

Windows::Foundation::IAsyncOperation<StorageFile> StorageFile::CopyAsync(const StorageFolder& folder,
                                                                         const std::wstring& desiredName,
                                                                         NameCollisionOption option) const {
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
