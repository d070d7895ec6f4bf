#include "platform/storage/TemporaryCopies.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "platform/storage/ApplicationData.h"
#include "platform/storage/Win32Errors.h"

namespace Windows::Storage {
namespace {

constexpr std::string_view kPrefix = "copies-";

struct ProcessFolder {
  std::filesystem::path base;  // the temporary folder it lies in
  std::filesystem::path path;
  int lock = -1;  // the folder itself, opened and locked
  unsigned long long nextCopy = 0;
};

std::mutex folderMutex;
ProcessFolder current;

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Opens the real folder `path` (no link) and locks it without waiting;
// -1 when that fails or another process holds it.
int LockFolder(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat opened {
  }, named{};
  // Still the folder of that name once locked: a sweep of another process
  // may have removed it before the lock was ours.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &opened) != 0 || ::lstat(path.c_str(), &named) != 0 ||
      !SameFile(opened, named)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void RemoveLocked(ProcessFolder& folder) {
  if (folder.lock < 0) return;
  std::error_code ignored;
  std::filesystem::remove_all(folder.path, ignored);
  ::close(folder.lock);
  folder.lock = -1;
  folder.path.clear();
}

void RemoveAtExit() {
  std::lock_guard lock(folderMutex);
  RemoveLocked(current);
}

// A forked child is another process: its end must not take its parent's
// copies, and its copies go into a folder of its own.
void LockBeforeFork() { folderMutex.lock(); }
void UnlockInParent() { folderMutex.unlock(); }
void ForgetInChild() {
  if (current.lock >= 0) ::close(current.lock);
  current = ProcessFolder{};
  folderMutex.unlock();
}

// This process's folder in `base`, made and locked on first use.
const std::filesystem::path& FolderIn(const std::filesystem::path& base) {
  if (current.lock >= 0 && current.base == base) return current.path;
  RemoveLocked(current);
  static const bool registered =
      std::atexit(RemoveAtExit) == 0 && ::pthread_atfork(LockBeforeFork, UnlockInParent, ForgetInChild) == 0;
  (void)registered;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string pattern = (base / (std::string(kPrefix) + "XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) ThrowFileError(errno, "create folder", base);
    const int lock = LockFolder(pattern);
    if (lock < 0) continue;  // taken by a sweep at once: try another name
    current.base = base;
    current.path = pattern;
    current.lock = lock;
    return current.path;
  }
  throw HResultError(E_FAIL, "no folder for copies in '" + base.string() + "'");
}

}  // namespace

StorageFolder NewCopyFolder() {
  const std::filesystem::path base = ApplicationData::Current().TemporaryFolder().Path();
  std::lock_guard lock(folderMutex);
  for (;;) {
    const std::filesystem::path folder = FolderIn(base) / std::to_string(current.nextCopy++);
    if (::mkdir(folder.c_str(), 0700) == 0) return StorageFolder(folder);
    if (errno != EEXIST) ThrowFileError(errno, "create folder", folder);
  }
}

void DeleteCopy(const StorageFile& copy) {
  copy.Delete();
  std::error_code ignored;
  std::filesystem::remove(copy.Path().parent_path(), ignored);  // only when empty
}

void RemoveProcessCopies() {
  std::lock_guard lock(folderMutex);
  RemoveLocked(current);
}

void RemoveAbandonedCopies() {
  std::filesystem::path base;
  try {
    base = ApplicationData::Current().TemporaryFolder().Path();
  } catch (const HResultError&) {
    return;  // no temporary folder, so nothing in it either
  }
  std::error_code error;
  std::vector<std::filesystem::path> candidates;
  for (const auto& entry : std::filesystem::directory_iterator(base, error)) {
    const std::string name = entry.path().filename().string();
    if (name.size() == kPrefix.size() + 6 && name.starts_with(kPrefix) && entry.is_directory(error) &&
        !entry.is_symlink(error))
      candidates.push_back(entry.path());
  }
  for (const auto& path : candidates) {
    const int lock = LockFolder(path);
    if (lock < 0) continue;  // a live process's, or gone
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
    ::close(lock);
  }
}

}  // namespace Windows::Storage
