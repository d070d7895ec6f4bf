/*
 * Checks where ApplicationData puts the temporary and local folders. The temporary folder follows
 * XDG_CACHE_HOME and the local folder XDG_DATA_HOME; without an absolute value they fall back to
 * folders below HOME. The folders it makes, and an existing one it uses, end up with mode 0700,
 * and a symbolic link in the folder's place is refused. EnvironmentVariable sets or unsets a
 * variable for one test's scope and restores the earlier value when destroyed. SetRootForTesting
 * replaces the root for the third test and is cleared at its end.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "TemporaryDirectory.h"
#include "platform/storage/ApplicationData.h"

using namespace Windows::Storage;

namespace {

class EnvironmentVariable {
 public:
  // Only the pointer to the name is kept, so the caller's string must outlive this object. An
  // empty saved_ means the variable was unset beforehand.
  EnvironmentVariable(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~EnvironmentVariable() {
    if (saved_)
      setenv(name_, saved_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

// Uses lstat, so a link reports its own mode. The mask 07777 keeps the permission, setuid, setgid
// and sticky bits and drops the file-type bits.
mode_t ModeOf(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// The intermediate folder "c/deeper", made along the way, must be 0700 as well.
TEST(ApplicationData, FoldersFollowTheXdgVariablesAndArePrivate) {
  TemporaryDirectory dir;
  EnvironmentVariable cache("XDG_CACHE_HOME", (dir / "c/deeper").c_str());
  EnvironmentVariable data("XDG_DATA_HOME", (dir / "d").c_str());
  StorageFolder temporary = ApplicationData::Current().TemporaryFolder();
  StorageFolder local = ApplicationData::Current().LocalFolder();
  EXPECT_EQ(temporary.Path(), dir / "c/deeper/lumivex");
  EXPECT_EQ(local.Path(), dir / "d/lumivex");
  EXPECT_EQ(ModeOf(temporary.Path()), 0700u);
  EXPECT_EQ(ModeOf(dir / "c/deeper"), 0700u);
  EXPECT_EQ(ModeOf(local.Path()), 0700u);
}

// The relative XDG_CACHE_HOME is ignored, the cache falls back to HOME/.cache, and nothing is
// created relative to the working directory.
TEST(ApplicationData, DefaultsLieBelowHomeAndRelativeVariablesAreIgnored) {
  TemporaryDirectory dir;
  EnvironmentVariable home("HOME", dir.Path().c_str());
  EnvironmentVariable cache("XDG_CACHE_HOME", "relative/cache");
  EnvironmentVariable data("XDG_DATA_HOME", nullptr);
  EXPECT_EQ(ApplicationData::Current().TemporaryFolder().Path(), dir / ".cache/lumivex");
  EXPECT_EQ(ApplicationData::Current().LocalFolder().Path(), dir / ".local/share/lumivex");
  EXPECT_FALSE(std::filesystem::exists("relative"));
}

// An existing folder with mode 0755 is narrowed to 0700. A link standing in for data/lumivex makes
// LocalFolder throw E_ACCESSDENIED.
TEST(ApplicationData, ExistingFolderIsMadePrivateAndALinkIsRefused) {
  TemporaryDirectory dir;
  ApplicationData::SetRootForTesting(dir.Path());
  std::filesystem::create_directories(dir / "cache/lumivex");
  chmod((dir / "cache/lumivex").c_str(), 0755);
  EXPECT_EQ(ApplicationData::Current().TemporaryFolder().Path(), dir / "cache/lumivex");
  EXPECT_EQ(ModeOf(dir / "cache/lumivex"), 0700u);

  TemporaryDirectory elsewhere;
  std::filesystem::create_directories(dir / "data");
  std::filesystem::create_directory_symlink(elsewhere.Path(), dir / "data/lumivex");
  try {
    ApplicationData::Current().LocalFolder();
    ADD_FAILURE() << "a linked folder was accepted";
  } catch (const HResultError& e) {
    EXPECT_EQ(e.Code(), E_ACCESSDENIED);
  }
  ApplicationData::SetRootForTesting(std::nullopt);
}

}  // namespace
