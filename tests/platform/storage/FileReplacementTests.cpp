// What a moved file keeps of the file it replaces (its mode and owner, its
// links, its other names) on both roads, the rename and the copy across file
// systems; and that a failure on the way leaves the file as it was, with
// nothing beside it. The other file system is a tmpfs of the test's own.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "SmallFileSystem.h"
#include "TemporaryDirectory.h"
#include "platform/storage/ApplicationData.h"
#include "platform/storage/FileReplacement.h"
#include "platform/storage/FileWriting.h"
#include "platform/storage/StorageFile.h"
#include "platform/storage/TemporaryCopies.h"
#include "platform/storage/Win32Errors.h"

using namespace Windows::Storage;

namespace {

class FileReplacementTest : public ::testing::Test {
 protected:
  void SetUp() override { ApplicationData::SetRootForTesting(data.Path()); }
  void TearDown() override {
    SetWriteFaultForTesting(std::nullopt);
    RemoveProcessCopies();
    ApplicationData::SetRootForTesting(std::nullopt);
  }

  TemporaryDirectory data;  // the application's folders
  TemporaryDirectory user;  // the user's pictures
};

struct stat StatOf(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st;
}

std::string Pattern(size_t size, int seed) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 131 + seed);
  return bytes;
}

TEST_F(FileReplacementTest, AMovedFileKeepsWhatTheReplacedFileWas) {
  testsupport::SmallFileSystem other(1 << 20);
  if (!other.Mounted()) GTEST_SKIP() << "mounting a file system is not permitted here";
  const mode_t mask = ::umask(022);
  ::umask(mask);
  const bool root = ::geteuid() == 0;
  struct Road {
    const char* name;
    std::filesystem::path written;  // where the new picture lies
  };
  const Road roads[] = {{"rename", user.Path()}, {"copy across file systems", other.Path()}};
  int index = 0;
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    const std::filesystem::path folder = user / ("pictures" + std::to_string(index++));
    std::filesystem::create_directories(folder / "real");
    const std::string picture = std::string("new picture on the road of ") + road.name;
    auto written = [&](const std::string& name) {
      const std::filesystem::path path = road.written / ("written-" + name);
      WriteFile(path, picture);
      return StorageFile(path);
    };

    // A private file, of another user where the test may give it one.
    WriteFile(folder / "private.png", "old");
    ASSERT_EQ(::chmod((folder / "private.png").c_str(), 0600), 0);
    if (root) {
      ASSERT_EQ(::chown((folder / "private.png").c_str(), 1234, 4321), 0);
    }
    written("private").MoveAndReplace(StorageFile(folder / "private.png"));
    const struct stat kept = StatOf(folder / "private.png");
    EXPECT_EQ(kept.st_mode & 07777, 0600u) << "others may read the picture now";
    if (root) {
      EXPECT_EQ(kept.st_uid, 1234u);
      EXPECT_EQ(kept.st_gid, 4321u);
    }
    EXPECT_EQ(ReadFile(folder / "private.png"), picture);

    // A link to a link to a file: the file gets the picture, the links stay.
    WriteFile(folder / "real" / "linked.png", "old");
    std::filesystem::create_symlink("real/linked.png", folder / "link.png");
    std::filesystem::create_symlink(folder / "link.png", folder / "outer.png");
    written("link").MoveAndReplace(StorageFile(folder / "outer.png"));
    EXPECT_TRUE(std::filesystem::is_symlink(folder / "outer.png"));
    EXPECT_TRUE(std::filesystem::is_symlink(folder / "link.png"));
    EXPECT_EQ(std::filesystem::read_symlink(folder / "link.png"), "real/linked.png");
    EXPECT_EQ(ReadFile(folder / "real" / "linked.png"), picture);
    // A link whose file does not exist yet: the file is made where it points.
    std::filesystem::create_symlink("real/later.png", folder / "dangling.png");
    written("dangling").MoveAndReplace(StorageFile(folder / "dangling.png"));
    EXPECT_TRUE(std::filesystem::is_symlink(folder / "dangling.png"));
    EXPECT_EQ(ReadFile(folder / "real" / "later.png"), picture);

    // Two names of one file: both show the picture, still one file.
    WriteFile(folder / "first.png", "old");
    ASSERT_EQ(::chmod((folder / "first.png").c_str(), 0640), 0);
    std::filesystem::create_hard_link(folder / "first.png", folder / "second.png");
    const ino_t inode = StatOf(folder / "first.png").st_ino;
    written("linked").MoveAndReplace(StorageFile(folder / "first.png"));
    EXPECT_EQ(ReadFile(folder / "first.png"), picture);
    EXPECT_EQ(ReadFile(folder / "second.png"), picture) << "the other name keeps the old picture";
    EXPECT_EQ(StatOf(folder / "second.png").st_ino, inode);
    EXPECT_EQ(StatOf(folder / "first.png").st_nlink, 2u);
    EXPECT_EQ(StatOf(folder / "first.png").st_mode & 07777, 0640u);

    // A new file is made as any other file: the mask decides.
    written("fresh").MoveAndReplace(StorageFile(folder / "fresh.png"));
    EXPECT_EQ(StatOf(folder / "fresh.png").st_mode & 07777, 0666u & ~mask);

    // Nothing of the way stays, beside the files or where they were written.
    EXPECT_EQ(ListFolder(folder), (std::vector<std::string>{"dangling.png", "first.png", "fresh.png", "link.png",
                                                            "outer.png", "private.png", "real", "second.png"}));
    EXPECT_EQ(ListFolder(folder / "real"), (std::vector<std::string>{"later.png", "linked.png"}));
    for (const char* name : {"private", "link", "dangling", "linked", "fresh"}) {
      EXPECT_FALSE(std::filesystem::exists(road.written / (std::string("written-") + name))) << name;
    }
  }
}

TEST_F(FileReplacementTest, ALoopOfLinksIsRefusedAndChangesNothing) {
  std::filesystem::create_symlink("b.png", user / "a.png");
  std::filesystem::create_symlink("a.png", user / "b.png");
  WriteFile(user / "written.png", "picture");
  EXPECT_THROW(StorageFile(user / "written.png").MoveAndReplace(StorageFile(user / "a.png")), HResultError);
  EXPECT_EQ(ListFolder(user.Path()), (std::vector<std::string>{"a.png", "b.png", "written.png"}));
  EXPECT_EQ(std::filesystem::read_symlink(user / "a.png"), "b.png");
}

// The copy across file systems is whole and on the disk before it takes the
// file's place: a write, flush or close that fails leaves the old bytes.
TEST_F(FileReplacementTest, AFailedCopyAcrossFileSystemsLeavesTheOldBytes) {
  testsupport::SmallFileSystem other(1 << 20);
  if (!other.Mounted()) GTEST_SKIP() << "mounting a file system is not permitted here";
  struct Case {
    const char* name;
    WriteFault fault;
  };
  const Case cases[] = {
      {"write", {100, ENOSPC, 0, 0}},
      {"flush", {SIZE_MAX, 0, EIO, 0}},
      {"close", {SIZE_MAX, 0, 0, EIO}},
  };
  const std::string old = Pattern(3000, 1);
  WriteFile(other / "chosen.png", old);
  WriteFile(other / "third.png", old);
  std::filesystem::create_hard_link(other / "third.png", other / "fourth.png");
  for (const Case& c : cases) {
    for (const char* chosen : {"chosen.png", "third.png"}) {
      SCOPED_TRACE(std::string(c.name) + " " + chosen);
      WriteFile(user / "written.png", Pattern(5000, 2));
      SetWriteFaultForTesting(c.fault);
      EXPECT_THROW(StorageFile(user / "written.png").MoveAndReplace(StorageFile(other / chosen)), HResultError);
      SetWriteFaultForTesting(std::nullopt);
      EXPECT_EQ(ReadFile(other / chosen), old);
      EXPECT_EQ(ReadFile(other / "fourth.png"), old);
      EXPECT_EQ(ListFolder(other.Path()), (std::vector<std::string>{"chosen.png", "fourth.png", "third.png"}));
      EXPECT_EQ(ReadFile(user / "written.png"), Pattern(5000, 2)) << "the picture to move is lost";
    }
  }
}

// Once the copy across file systems has taken the file's place the move has
// happened: a moved file that cannot be removed then (here on a file system
// made read-only) does not turn it into a failure.
TEST_F(FileReplacementTest, AMovedFileThatCannotBeRemovedAfterwardsStillMoved) {
  testsupport::SmallFileSystem source(1 << 20), other(1 << 20);
  if (!source.Mounted() || !other.Mounted()) GTEST_SKIP() << "mounting a file system is not permitted here";
  WriteFile(source / "written.png", "picture");
  WriteFile(other / "chosen.png", "old");
  ASSERT_EQ(::mount(nullptr, source.Path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
  EXPECT_NO_THROW(StorageFile(source / "written.png").MoveAndReplace(StorageFile(other / "chosen.png")));
  EXPECT_EQ(ReadFile(other / "chosen.png"), "picture");
  EXPECT_EQ(ListFolder(other.Path()), std::vector<std::string>{"chosen.png"});
}

// A file with two names is rewritten in place; when the new content does not
// fit, the old one goes back, under both names.
TEST_F(FileReplacementTest, AFileWithTwoNamesOnAFullDiskGetsItsOldContentBack) {
  // 16 pages: the old content (2) with its copy (2) and the new one (8) fit;
  // the new content written in place beside both does not.
  testsupport::SmallFileSystem disk(64 * 1024);
  if (!disk.Mounted()) GTEST_SKIP() << "mounting a file system is not permitted here";
  const std::string old = Pattern(8 * 1024, 3);
  WriteFile(disk / "first.png", old);
  std::filesystem::create_hard_link(disk / "first.png", disk / "second.png");
  WriteFile(user / "written.png", Pattern(30 * 1024, 4));
  try {
    StorageFile(user / "written.png").MoveAndReplace(StorageFile(disk / "first.png"));
    ADD_FAILURE() << "the move succeeded on a full disk";
  } catch (const HResultError& e) {
    EXPECT_EQ(e.Code(), E_DISK_FULL) << e.what();
  }
  EXPECT_EQ(ReadFile(disk / "first.png"), old);
  EXPECT_EQ(ReadFile(disk / "second.png"), old);
  EXPECT_EQ(StatOf(disk / "first.png").st_nlink, 2u);
  EXPECT_EQ(ListFolder(disk.Path()), (std::vector<std::string>{"first.png", "second.png"}));
  // With room the same road writes it.
  WriteFile(user / "small.png", Pattern(4 * 1024, 5));
  StorageFile(user / "small.png").MoveAndReplace(StorageFile(disk / "first.png"));
  EXPECT_EQ(ReadFile(disk / "second.png"), Pattern(4 * 1024, 5));
  EXPECT_EQ(ListFolder(disk.Path()), (std::vector<std::string>{"first.png", "second.png"}));
}

}  // namespace
