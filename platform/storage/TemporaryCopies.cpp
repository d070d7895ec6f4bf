#include "platform/storage/TemporaryCopies.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "platform/storage/ApplicationData.h"
#include "platform/storage/FileWriting.h"
#include "platform/storage/Win32Errors.h"

namespace Windows::Storage {
namespace {

constexpr std::string_view kPrefix = "copies-";

struct ProcessFolder {
  std::filesystem::path base;  // the temporary folder it lies in
  std::filesystem::path path;
  int lock = -1;  // the folder itself, opened and locked
  unsigned long long nextCopy = 0;
  unsigned long long nextNote = 0;
};

constexpr const char* kNotes = "notes";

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

// Whether the locked folder still has its name: a cache cleaner may have
// removed it, and files in a removed folder cannot be made.
bool StillThere(const ProcessFolder& folder) {
  struct stat locked {
  }, named{};
  return ::fstat(folder.lock, &locked) == 0 && ::lstat(folder.path.c_str(), &named) == 0 && SameFile(locked, named);
}

void RemoveLocked(ProcessFolder& folder) {
  if (folder.lock < 0) return;
  std::error_code ignored;
  // A folder of that name that is no longer ours is another process's.
  if (StillThere(folder)) std::filesystem::remove_all(folder.path, ignored);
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
  if (current.lock >= 0 && current.base == base && StillThere(current)) return current.path;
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

// A note: the hidden file's path, and the file it is to be put back into
// with that file's identity. Paths go with their length: a name may hold
// any byte but the separator and NUL.
std::string NoteText(const std::filesystem::path& hidden, const std::optional<std::filesystem::path>& target,
                     const struct stat& st) {
  std::ostringstream text;
  text << "H " << hidden.native().size() << ' ' << hidden.native() << '\n';
  if (target) {
    text << "T " << st.st_dev << ' ' << st.st_ino << ' ' << target->native().size() << ' ' << target->native() << '\n';
  }
  return std::move(text).str();
}

bool ReadPath(std::istream& in, std::filesystem::path& path) {
  size_t size = 0;
  if (!(in >> size) || in.get() != ' ' || size > 65536) return false;
  std::string bytes(size, '\0');
  if (!in.read(bytes.data(), static_cast<std::streamsize>(size))) return false;
  path = bytes;
  return true;
}

// Acts on one note of a dead process: puts old content back where a rewrite
// in place was cut off, then removes the hidden file, when it is one.
void FollowNote(const std::filesystem::path& note) {
  std::ifstream in(note, std::ios::binary);
  std::string kind;
  std::filesystem::path hidden, target;
  if (!(in >> kind) || kind != "H" || in.get() != ' ' || !ReadPath(in, hidden)) return;
  dev_t device = 0;
  ino_t inode = 0;
  const bool restore = in >> kind && kind == "T" && in >> device >> inode && in.get() == ' ' && ReadPath(in, target);
  struct stat st {};
  if (!hidden.filename().string().starts_with(kHiddenFilePrefix) || ::lstat(hidden.c_str(), &st) != 0 ||
      !S_ISREG(st.st_mode) || st.st_nlink != 1)
    return;
  if (restore) {
    struct stat now {};
    if (::lstat(target.c_str(), &now) != 0 || !S_ISREG(now.st_mode) || now.st_dev != device || now.st_ino != inode)
      return;  // the file is gone or another: the old content stays the user's
    const int from = ::open(hidden.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    const int to = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY);
    bool restored = false;
    if (from >= 0 && to >= 0) {
      try {
        CopyContent(from, hidden, to, target);
        restored = true;
      } catch (const HResultError&) {
      }
    }
    if (from >= 0) ::close(from);
    if (to >= 0) ::close(to);
    if (!restored) return;
  }
  ::unlink(hidden.c_str());
}

void FollowNotes(const std::filesystem::path& folder) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder / kNotes, error)) {
    if (entry.is_regular_file(error) && !entry.is_symlink(error)) FollowNote(entry.path());
  }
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

void RemoveCopyFolder(const StorageFolder& folder) {
  std::error_code ignored;
  std::filesystem::remove_all(folder.Path(), ignored);
}

HiddenFileNote::~HiddenFileNote() {
  if (!note_.empty()) ::unlink(note_.c_str());
}

void HiddenFileNote::Note(const std::filesystem::path& hidden) {
  hidden_ = std::filesystem::absolute(hidden);
  try {
    const std::filesystem::path base = ApplicationData::Current().TemporaryFolder().Path();
    std::lock_guard lock(folderMutex);
    const std::filesystem::path notes = FolderIn(base) / kNotes;
    if (::mkdir(notes.c_str(), 0700) != 0 && errno != EEXIST) return;
    note_ = notes / std::to_string(current.nextNote++);
  } catch (const std::exception&) {
    return;  // no temporary folder: the process alone removes the file
  }
  Write();
}

void HiddenFileNote::RestoreInto(const std::optional<std::filesystem::path>& target, const struct stat& st) {
  target_ = target ? std::optional(std::filesystem::absolute(*target)) : std::nullopt;
  targetStat_ = st;
  Write();
}

void HiddenFileNote::Keep() {
  if (!note_.empty()) ::unlink(note_.c_str());
  note_.clear();
}

void HiddenFileNote::Write() {
  if (note_.empty()) return;
  // Whole or not at all: a start may read it at any moment after a kill.
  const std::filesystem::path next = note_.string() + ".new";
  {
    std::ofstream out(next, std::ios::binary | std::ios::trunc);
    out << NoteText(hidden_, target_, targetStat_);
    if (!out.flush()) {
      ::unlink(next.c_str());
      return;
    }
  }
  if (::rename(next.c_str(), note_.c_str()) != 0) ::unlink(next.c_str());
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
    FollowNotes(path);
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
    ::close(lock);
  }
}

}  // namespace Windows::Storage
