// The temporary files of the process: copies of opened files and images being
// saved. Each process keeps them in a folder of its own in the temporary
// folder ("copies-XXXXXX"), locked with flock for as long as the process
// lives; each copy or save gets a folder of its own in there, so that it
// removes only what it made. The hidden files the process makes beside files
// it replaces are noted in that folder. What an end without clean-up (a kill,
// a power loss) leaves is removed by a later start: a folder no process
// locks, and the hidden files its notes name.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string_view>

#include "platform/storage/StorageFile.h"
#include "platform/storage/StorageFolder.h"

namespace Windows::Storage {

// The start of the name of every hidden file made beside a replaced file.
inline constexpr std::string_view kHiddenFilePrefix = ".lumivex-copy-";

// A new empty folder for one copy or save, in this process's folder (made on
// first use, made again when something removed it, and removed at the
// process's exit).
StorageFolder NewCopyFolder();

// Removes a folder of NewCopyFolder with whatever is in it. Never raises.
void RemoveCopyFolder(const StorageFolder& folder);

// The note of one hidden file beside a replaced file, kept while it lives.
// Notes are best effort: one that cannot be written only leaves the file to
// the process itself.
class HiddenFileNote {
 public:
  HiddenFileNote() = default;
  ~HiddenFileNote();  // the file is gone, or the user's (Keep)
  HiddenFileNote(const HiddenFileNote&) = delete;
  HiddenFileNote& operator=(const HiddenFileNote&) = delete;

  void Note(const std::filesystem::path& hidden);
  // While set, the hidden file holds the old content of `target` (whose
  // identity `st` gives), which is being rewritten in place: a later start
  // puts it back there before it removes the file.
  void RestoreInto(const std::optional<std::filesystem::path>& target, const struct stat& st);
  // The file is no longer the process's to remove.
  void Keep();

 private:
  void Write();

  std::filesystem::path note_;
  std::filesystem::path hidden_;
  std::optional<std::filesystem::path> target_;
  struct stat targetStat_ {};
};

// Removes a copy made in a folder of NewCopyFolder, and that folder once it
// is empty. Failures raise HResultError.
void DeleteCopy(const StorageFile& copy);

// Removes this process's folder with everything in it; the next copy makes a
// new one. Called where the process ends.
void RemoveProcessCopies();

// Removes the copy folders in the temporary folder that no live process
// locks, and the hidden files their notes name (a hidden file that held the
// old content of a file rewritten in place is put back there first). Nothing
// else is touched; links are not followed. Never raises.
void RemoveAbandonedCopies();

}  // namespace Windows::Storage
