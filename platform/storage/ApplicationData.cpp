#include "platform/storage/ApplicationData.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "platform/storage/Win32Errors.h"

namespace Windows::Storage {
namespace {

constexpr const char* kApplicationFolder = "lumivex";

std::mutex rootMutex;
std::optional<std::filesystem::path> testRoot;

std::filesystem::path HomeFolder() {
  if (const char* home = std::getenv("HOME"); home && home[0] == '/') return home;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
    return found->pw_dir;
  throw HResultError(E_FAIL, "no home folder");
}

// An XDG base folder: the variable when it holds an absolute path (relative
// ones are to be ignored), else the default below the home folder.
std::filesystem::path BaseFolder(const char* variable, const std::filesystem::path& fallback) {
  if (const char* value = std::getenv(variable); value && value[0] == '/') return value;
  return HomeFolder() / fallback;
}

// Creates the missing folders of `path` with mode 0700. The last one is ours:
// it must be a real folder (no link) owned by this user, and is made private.
void EnsurePrivateFolder(const std::filesystem::path& path) {
  std::filesystem::path partial;
  for (const auto& part : path) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) ThrowFileError(errno, "create folder", partial);
  }
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) ThrowFileError(errno, "open folder", path);
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
    throw HResultError(E_ACCESSDENIED, "not a private folder of this user '" + path.string() + "'");
  if ((st.st_mode & 0077) != 0 && ::chmod(path.c_str(), 0700) != 0) ThrowFileError(errno, "protect folder", path);
}

StorageFolder ApplicationFolder(const char* variable, const char* testPart, const std::filesystem::path& fallback) {
  std::optional<std::filesystem::path> root;
  {
    std::lock_guard lock(rootMutex);
    root = testRoot;
  }
  std::filesystem::path base = root ? *root / testPart : BaseFolder(variable, fallback);
  std::filesystem::path folder = base / kApplicationFolder;
  EnsurePrivateFolder(folder);
  return StorageFolder(folder);
}

}  // namespace

ApplicationData& ApplicationData::Current() {
  static ApplicationData current;
  return current;
}

StorageFolder ApplicationData::TemporaryFolder() const {
  return ApplicationFolder("XDG_CACHE_HOME", "cache", std::filesystem::path(".cache"));
}

StorageFolder ApplicationData::LocalFolder() const {
  return ApplicationFolder("XDG_DATA_HOME", "data", std::filesystem::path(".local") / "share");
}

void ApplicationData::SetRootForTesting(std::optional<std::filesystem::path> root) {
  std::lock_guard lock(rootMutex);
  testRoot = std::move(root);
}

}  // namespace Windows::Storage
