// Replacing the content of a file whole or not at all, so that the file stays
// what the user made it: a symbolic link stays a link (the file it names gets
// the content), a file with other names (hard links) keeps them, and a
// replaced file keeps its mode and, where the process may set them, its owner
// and group. The new content goes into a hidden file of its own beside the
// target first; nothing of the target changes until that is whole and on the
// disk. Failures raise HResultError and leave the target as it was.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>

namespace Windows::Storage {

// The file a write to `path` reaches: the end of its chain of symbolic links,
// which need not exist yet; `path` itself when it is no link.
std::filesystem::path ResolveLinks(const std::filesystem::path& path);

// Gives the file `fd` the mode of `original` and, where permitted, its owner
// and group (a user may give a file only to a group of their own).
void CarryModeAndOwner(int fd, const struct stat& original, const std::filesystem::path& path);

class HiddenFileNote;

class FileReplacement {
 public:
  // Resolves the links of `target` and creates the hidden file beside the
  // file found. A folder or other special file in its place is refused.
  explicit FileReplacement(const std::filesystem::path& target);
  // Without Commit the target stays as it was and the hidden file goes.
  ~FileReplacement();
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;

  // The file that gets the content, links resolved.
  const std::filesystem::path& Target() const { return target_; }

  void Write(std::span<const uint8_t> bytes);
  // Reads `source` to its end into the new content.
  void WriteFrom(int source, const std::filesystem::path& sourcePath);

  // Flushes the new content (unless `flush` is false: a copy that need not
  // outlive a crash) and puts it in the target's place: by a rename when the
  // target has one name at most, else by rewriting it in place, with a copy
  // of the old content kept beside it until the new one is on the disk,
  // which puts the old content back on any failure.
  void Commit(bool flush = true);

 private:
  void RewriteInPlace();

  std::filesystem::path target_;
  std::optional<struct stat> existing_;  // the target's, when it exists
  std::filesystem::path hidden_;
  std::unique_ptr<HiddenFileNote> note_;
  int fd_ = -1;
};

// Replaces `path` by `bytes` through a FileReplacement.
void ReplaceFileWhole(const std::filesystem::path& path, std::span<const uint8_t> bytes);

}  // namespace Windows::Storage
