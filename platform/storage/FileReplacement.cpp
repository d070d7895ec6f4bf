/*
 * Writes new content into a randomly named hidden file in the target's folder, then puts it in the
 * target's place. The constructor resolves symbolic links, records the target's stat and creates
 * the hidden file; Write and WriteFrom fill it. Commit flushes it and then either renames it over
 * the target after carrying mode and owner, or, for a target with several hard links, copies it
 * into the target itself. In that second path a saved copy of the old content is restored on
 * failure. The destructor closes and unlinks any hidden file still left, so an uncommitted
 * replacement leaves the target untouched.
 */
#include "platform/storage/FileReplacement.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>
#include <vector>

#include "platform/storage/FileWriting.h"
#include "platform/storage/TemporaryCopies.h"
#include "platform/storage/Win32Errors.h"

namespace Windows::Storage {
namespace {

constexpr int kMaxLinks = 40;  // as the kernel's own resolution

// A new file of a name no other has, beside `target`. A file for an existing
// target starts private and takes the target's mode at the end; one for a new
// target is made as a plain create would make it.
int CreateHiddenFile(const std::filesystem::path& target, bool exists, std::filesystem::path& hidden) {
  // Six characters from 62 letters are drawn per attempt. O_EXCL makes the open fail on a name
  // that already exists, and 100 attempts are made before failing with EEXIST. O_NOFOLLOW refuses
  // a link placed at the name.
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  thread_local std::mt19937_64 random{std::random_device{}()};
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = std::string(kHiddenFilePrefix);
    for (int i = 0; i < 6; ++i) name += kLetters[random() % (sizeof kLetters - 1)];
    hidden = target.parent_path() / name;
    const int fd =
        ::open(hidden.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, exists ? 0600 : 0666);
    if (fd >= 0) return fd;
    if (errno != EEXIST) ThrowFileError(errno, "create", target);
  }
  ThrowFileError(EEXIST, "create", target);
}

}  // namespace

// A relative link is read against the link's own folder, so "/a/b" pointing to "c" continues at
// "/a/c". A missing end stops the walk and is returned as it is.
std::filesystem::path ResolveLinks(const std::filesystem::path& path) {
  std::filesystem::path current = path;
  for (int step = 0; step < kMaxLinks; ++step) {
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0) {
      if (errno == ENOENT) return current;
      ThrowFileError(errno, "open", current);
    }
    if (!S_ISLNK(st.st_mode)) return current;
    // A link's st_size is the length of its text; a zero size falls back to 255. The extra byte
    // lets a result that fills the buffer be detected as truncated.
    std::vector<char> buffer(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
    const ssize_t length = ::readlink(current.c_str(), buffer.data(), buffer.size());
    if (length < 0) ThrowFileError(errno, "open", current);
    if (static_cast<size_t>(length) >= buffer.size()) continue;  // the link grew meanwhile: read it again
    const std::filesystem::path next(std::string(buffer.data(), static_cast<size_t>(length)));
    current = next.is_absolute() ? next : current.parent_path() / next;
  }
  ThrowFileError(ELOOP, "open", path);
}

void CarryModeAndOwner(int fd, const struct stat& original, const std::filesystem::path& path) {
  struct stat own {};
  if (::fstat(fd, &own) != 0) ThrowFileError(errno, "stat", path);
  // If the full chown is refused with EPERM and only the group differs, a group-only chown is
  // tried. A final EPERM is tolerated, and any other error throws.
  if (own.st_uid != original.st_uid || own.st_gid != original.st_gid) {
    // The owner first: a change of owner clears the set-id bits of the mode.
    if (::fchown(fd, original.st_uid, original.st_gid) != 0 &&
        (errno != EPERM || own.st_gid == original.st_gid ||
         ::fchown(fd, static_cast<uid_t>(-1), original.st_gid) != 0)) {
      if (errno != EPERM) ThrowFileError(errno, "replace", path);
    }
  }
  // Masking with 07777 keeps the permission, set-id and sticky bits and drops the file-type bits.
  if (::fchmod(fd, original.st_mode & 07777) != 0) ThrowFileError(errno, "replace", path);
}

FileReplacement::FileReplacement(const std::filesystem::path& target) : target_(ResolveLinks(target)) {
  struct stat st {};
  // A missing target leaves existing_ empty, so Commit makes the hidden file the new file by
  // rename, with the mode it was created with.
  if (::stat(target_.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) ThrowFileError(EISDIR, "replace", target_);
    if (!S_ISREG(st.st_mode)) throw HResultError(E_NOT_SUPPORTED, "not a regular file '" + target_.string() + "'");
    existing_ = st;
  } else if (errno != ENOENT) {
    ThrowFileError(errno, "replace", target_);
  }
  note_ = std::make_unique<HiddenFileNote>();
  fd_ = CreateHiddenFile(target_, existing_.has_value(), hidden_);
  note_->Note(hidden_);
}

FileReplacement::~FileReplacement() {
  if (fd_ >= 0) ::close(fd_);
  if (!hidden_.empty()) ::unlink(hidden_.c_str());
}

void FileReplacement::Write(std::span<const uint8_t> bytes) { WriteAll(fd_, bytes.data(), bytes.size(), target_); }

void FileReplacement::WriteFrom(int source, const std::filesystem::path& sourcePath) {
  WriteRest(source, sourcePath, fd_, target_);
}

void FileReplacement::Commit(bool flush) {
  if (flush) FlushToDisk(fd_, target_);
  // The gate runs after the flush and before anything of the target changes.
  PassWriteGate(target_);
  // With more than one name, a rename would detach this name from the other links. The new content
  // is therefore written into the existing inode instead.
  if (existing_ && existing_->st_nlink > 1) {
    RewriteInPlace();
    return;
  }
  if (existing_) CarryModeAndOwner(fd_, *existing_, target_);
  // A close may report a write the file system deferred.
  CloseWritten(std::exchange(fd_, -1), target_);
  // The hidden file lies in the target's folder, so the rename stays within one file system and
  // swaps the names in one step.
  if (::rename(hidden_.c_str(), target_.c_str()) != 0) ThrowFileError(errno, "replace", target_);
  // Clearing the path keeps the destructor from unlinking the file that now holds the target's
  // name.
  hidden_.clear();
}

void FileReplacement::RewriteInPlace() {
  int target = ::open(target_.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
  if (target < 0) ThrowFileError(errno, "replace", target_);
  struct Closer {
    int& fd;
    ~Closer() {
      if (fd >= 0) ::close(fd);
    }
  } closeTarget{target};
  struct stat st {};
  if (::fstat(target, &st) != 0) ThrowFileError(errno, "replace", target_);
  // Comparing device and inode catches a different file put at the name between the constructor's
  // stat and this open.
  if (st.st_dev != existing_->st_dev || st.st_ino != existing_->st_ino)
    ThrowFileError(EAGAIN, "replace", target_);  // another file took the name meanwhile

  // The old content, whole and on the disk, before the first byte of the target changes.
  std::filesystem::path kept;
  HiddenFileNote keptNote;
  const int keptFd = CreateHiddenFile(target_, true, kept);
  keptNote.Note(kept);
  bool keepOld = false;
  struct Remover {
    int fd;
    const std::filesystem::path& path;
    const bool& keep;
    ~Remover() {
      ::close(fd);
      if (!keep) ::unlink(path.c_str());
    }
  } removeKept{keptFd, kept, keepOld};
  // CopyContent ends with a flush, so the old content is on the disk before the target is
  // truncated.
  CopyContent(target, target_, keptFd, kept);

  keptNote.RestoreInto(target_, st);
  PassWriteGate(kept);
  try {
    CopyContent(fd_, target_, target, target_);
    // The close is inside the try block, so a deferred write error reported at close also triggers
    // the restore.
    CloseWritten(std::exchange(target, -1), target_);
  } catch (...) {
    try {
      // If the close already consumed the descriptor, the target is opened again to write the old
      // content back.
      if (target < 0) target = ::open(target_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
      if (target < 0) ThrowFileError(errno, "restore", target_);
      CopyContent(keptFd, kept, target, target_);
      if (::close(std::exchange(target, -1)) != 0) ThrowFileError(errno, "restore", target_);
    } catch (const HResultError& e) {
      // The old content is the user's now: it stays beside the target.
      keepOld = true;
      keptNote.Keep();
      throw HResultError(e.Code(), std::string(e.what()) + "; the old content is kept in '" + kept.string() + "'");
    }
    // After a successful restore the original error is rethrown; keepOld is still false, so the
    // kept copy is removed.
    throw;
  }
  keptNote.RestoreInto(std::nullopt, st);
}

void ReplaceFileWhole(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
  FileReplacement replacement(path);
  replacement.Write(bytes);
  replacement.Commit();
}

}  // namespace Windows::Storage
