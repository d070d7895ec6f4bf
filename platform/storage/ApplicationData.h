// The application's data folders: private per-user folders, created on first
// use with mode 0700. The temporary folder is $XDG_CACHE_HOME/lumivex (default
// ~/.cache/lumivex), the local folder $XDG_DATA_HOME/lumivex (default
// ~/.local/share/lumivex).
#pragma once

#include <filesystem>
#include <optional>

#include "platform/storage/StorageFolder.h"

namespace Windows::Storage {

class ApplicationData {
 public:
  static ApplicationData& Current();

  // For copies of image files being read or written.
  StorageFolder TemporaryFolder() const;
  // For the diagnostic files.
  StorageFolder LocalFolder() const;

  // Tests: place both folders under `root` (root/cache/lumivex, root/data/lumivex)
  // instead of the user's folders; nullopt restores those.
  static void SetRootForTesting(std::optional<std::filesystem::path> root);
};

}  // namespace Windows::Storage
