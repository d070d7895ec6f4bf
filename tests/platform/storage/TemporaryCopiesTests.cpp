// The folders of opened files' copies: each process's own, locked while it
// lives, and removed at its end or, after an end without clean-up, by a
// later start. Other processes are real ones, forked.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <string>

#include "SmallFileSystem.h"
#include "TemporaryDirectory.h"
#include "platform/storage/ApplicationData.h"
#include "platform/storage/FileWriting.h"
#include "platform/storage/TemporaryCopies.h"

using namespace Windows::Storage;

namespace {

class TemporaryCopies : public ::testing::Test {
 protected:
  void SetUp() override { ApplicationData::SetRootForTesting(root.Path()); }
  void TearDown() override {
    RemoveProcessCopies();
    ApplicationData::SetRootForTesting(std::nullopt);
  }
  std::filesystem::path Temporary() const { return ApplicationData::Current().TemporaryFolder().Path(); }
  // The names in the temporary folder.
  std::set<std::string> Entries() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(Temporary())) names.insert(entry.path().filename());
    return names;
  }
  static void Touch(const std::filesystem::path& path) { std::ofstream(path) << "data"; }

  // A child process that makes a copy folder with a file and then ends as
  // `end` says: it holds the folder while it waits for `release`.
  pid_t ChildWithACopy(int releaseFd, int readyFd, bool killItself) {
    const pid_t child = fork();
    if (child == 0) {
      const StorageFolder folder = NewCopyFolder();
      Touch(folder.Path() / "photo.hdr");
      if (killItself) raise(SIGKILL);
      char byte = 1;
      if (write(readyFd, &byte, 1) != 1) _exit(2);
      if (read(releaseFd, &byte, 1) < 0) _exit(3);
      _exit(0);
    }
    return child;
  }

  TemporaryDirectory root;
};

TEST_F(TemporaryCopies, EachCopyHasItsOwnFolderAndGoesWithIt) {
  const StorageFolder first = NewCopyFolder();
  const StorageFolder second = NewCopyFolder();
  EXPECT_NE(first.Path(), second.Path());
  EXPECT_EQ(first.Path().parent_path(), second.Path().parent_path()) << "one folder per process";
  EXPECT_EQ(first.Path().parent_path().parent_path(), Temporary());
  Touch(first.Path() / "a.hdr");
  Touch(second.Path() / "a.hdr");
  DeleteCopy(StorageFile(first.Path() / "a.hdr"));
  EXPECT_FALSE(std::filesystem::exists(first.Path())) << "the copy's folder stays";
  EXPECT_TRUE(std::filesystem::exists(second.Path() / "a.hdr")) << "another copy of that name went too";

  // At the process's end everything goes, also a copy still being made.
  Touch(second.Path() / ".lumivex-copy-abcdef");
  RemoveProcessCopies();
  EXPECT_TRUE(Entries().empty());
  // A copy after that makes a new folder.
  EXPECT_TRUE(std::filesystem::is_directory(NewCopyFolder().Path()));
}

TEST_F(TemporaryCopies, AStartRemovesOnlyWhatNoLiveProcessHolds) {
  // Ours, a live process's, a killed process's, and things that are no copy folders.
  const StorageFolder ours = NewCopyFolder();
  Touch(ours.Path() / "mine.hdr");
  int release[2], ready[2];
  ASSERT_EQ(pipe(release), 0);
  ASSERT_EQ(pipe(ready), 0);
  const pid_t live = ChildWithACopy(release[0], ready[1], false);
  ASSERT_GT(live, 0);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  const pid_t killed = ChildWithACopy(release[0], ready[1], true);
  ASSERT_GT(killed, 0);
  int status = 0;
  ASSERT_EQ(waitpid(killed, &status, 0), killed);
  ASSERT_TRUE(WIFSIGNALED(status));

  const std::filesystem::path temporary = Temporary();
  const std::set<std::string> before = Entries();
  ASSERT_EQ(before.size(), 3u) << "ours, the live one's and the killed one's";
  // A folder of a killed process from before the lock file was taken.
  std::filesystem::create_directories(temporary / "copies-QQQQQQ" / "7");
  Touch(temporary / "copies-QQQQQQ" / "7" / "left.tif");
  // Not ours to remove: the user's file, a folder of another name, a link out of the folder.
  TemporaryDirectory outside;
  Touch(outside / "precious.hdr");
  std::filesystem::create_directory_symlink(outside.Path(), temporary / "copies-LLLLLL");
  Touch(temporary / "copies-FFFFFF");
  std::filesystem::create_directories(temporary / "copies-long-name" / "x");
  Touch(temporary / "kept.hdr");

  RemoveAbandonedCopies();

  std::set<std::string> expected = {"copies-LLLLLL", "copies-FFFFFF", "copies-long-name", "kept.hdr"};
  expected.insert(ours.Path().parent_path().filename());
  std::set<std::string> liveFolders;
  for (const std::string& name : Entries()) {
    if (!expected.count(name)) liveFolders.insert(name);
  }
  EXPECT_EQ(liveFolders.size(), 1u) << "the live process's folder went, or the killed one's stayed";
  for (const std::string& name : liveFolders) {
    EXPECT_TRUE(std::filesystem::exists(temporary / name / "0" / "photo.hdr")) << name;
  }
  EXPECT_TRUE(std::filesystem::exists(ours.Path() / "mine.hdr"));
  EXPECT_TRUE(std::filesystem::exists(outside / "precious.hdr"));
  EXPECT_FALSE(std::filesystem::exists(temporary / "copies-QQQQQQ"));
  EXPECT_TRUE(std::filesystem::exists(temporary / "copies-long-name" / "x"));

  // Once the live process has ended, its folder goes with the next start too.
  ASSERT_EQ(write(release[1], &byte, 1), 1);
  ASSERT_EQ(waitpid(live, &status, 0), live);
  ASSERT_TRUE(WIFEXITED(status));
  RemoveAbandonedCopies();
  for (const std::string& name : liveFolders) EXPECT_FALSE(std::filesystem::exists(temporary / name)) << name;
  for (int fd : {release[0], release[1], ready[0], ready[1]}) close(fd);
}

// A cache cleaner that removes the process's folder while the program runs
// takes only what was in it: the next copy makes the folder again.
TEST_F(TemporaryCopies, AFolderRemovedWhileTheProcessRunsIsMadeAgain) {
  const StorageFolder first = NewCopyFolder();
  std::filesystem::remove_all(first.Path().parent_path());
  const StorageFolder second = NewCopyFolder();
  ASSERT_TRUE(std::filesystem::is_directory(second.Path()));
  Touch(second.Path() / "photo.hdr");
  EXPECT_TRUE(std::filesystem::exists(second.Path() / "photo.hdr"));
  // Made again, it is locked again: a start of another process keeps it.
  const pid_t sweeper = fork();
  if (sweeper == 0) {
    RemoveAbandonedCopies();
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(sweeper, &status, 0), sweeper);
  EXPECT_TRUE(std::filesystem::exists(second.Path() / "photo.hdr")) << "the live process's new folder was swept";
}

// A process killed while it replaces a user's file leaves hidden files beside
// it; a later start removes them, and puts the old content back into a file
// that was being rewritten in place, but never touches a file of the user's.
TEST_F(TemporaryCopies, AStartRemovesTheHiddenFilesOfAKilledSaveAndRestoresWhatWasCutOff) {
  testsupport::SmallFileSystem pictures(1 << 20);  // the copy crosses file systems
  if (!pictures.Mounted()) GTEST_SKIP() << "mounting a file system is not permitted here";
  TemporaryDirectory written;
  Touch(pictures / "single.png");  // "data"
  std::ofstream(pictures / "linked.png") << "old picture";
  std::filesystem::create_hard_link(pictures / "linked.png", pictures / "other-name.png");
  std::ofstream(pictures / ".lumivex-copy-mine") << "the user's own";
  struct Case {
    const char* chosen;
    bool atTheCopyOfTheOldContent;  // else once the new content is whole
  };
  for (const Case& c : {Case{"single.png", false}, Case{"linked.png", true}}) {
    SCOPED_TRACE(c.chosen);
    const pid_t child = fork();
    if (child == 0) {
      SetWriteGateForTesting([&](const std::filesystem::path& path) {
        const bool copyOfOld = path.filename().string().starts_with(kHiddenFilePrefix);
        if (copyOfOld != c.atTheCopyOfTheOldContent) return;
        // Cut off in the middle of the rewrite: half a new picture in the file.
        if (copyOfOld) std::ofstream(pictures / c.chosen, std::ios::trunc) << "new pic";
        raise(SIGKILL);
      });
      std::ofstream(written / "new.png") << "new picture";
      StorageFile(written / "new.png").MoveAndReplace(StorageFile(pictures / c.chosen));
      _exit(1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the save was not cut off";
    ASSERT_GT(ListFolder(pictures.Path()).size(), 4u) << "no hidden file was left to remove";
    RemoveAbandonedCopies();
    EXPECT_EQ(ListFolder(pictures.Path()),
              (std::vector<std::string>{".lumivex-copy-mine", "linked.png", "other-name.png", "single.png"}));
  }
  EXPECT_EQ(ReadFile(pictures / "single.png"), "data");
  EXPECT_EQ(ReadFile(pictures / "linked.png"), "old picture");
  EXPECT_EQ(ReadFile(pictures / "other-name.png"), "old picture");
  EXPECT_EQ(ReadFile(pictures / ".lumivex-copy-mine"), "the user's own");
}

}  // namespace
