/*
 * Tests StorageFile and StorageFolder against a real temporary directory: how a path splits into
 * Name, FileType and DisplayName, and how copying, deleting, moving and looking up files behave
 * and fail. Asynchronous operations are started, then awaited with WaitFor from the UI-thread
 * fixture, and inspected through Status, ErrorCode or GetResults. Failures of the synchronous
 * forms are compared as HRESULT codes, which CodeOf takes from the thrown HResultError. Each
 * fixture test gets its own fresh directory with an empty "target" folder in it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../async/AsyncTestSupport.h"
#include "SmallFileSystem.h"
#include "TemporaryDirectory.h"
#include "platform/storage/StorageFile.h"
#include "platform/storage/StorageFolder.h"
#include "platform/storage/Win32Errors.h"

using namespace Windows::Foundation;
using namespace Windows::Storage;

namespace {

// Turns the outcome of f into an HRESULT: S_OK when it returns, the error's code when it throws
// HResultError; any other exception leaves CodeOf and fails the test.
template <class F>
HRESULT CodeOf(F&& f) {
  try {
    f();
    return S_OK;
  } catch (const HResultError& e) {
    return e.Code();
  }
}

// The type runs from the last dot of the name to its end and DisplayName is what comes before that
// dot, so "archive.tar.hdr" gives ".hdr" and "archive.tar". A dot in a folder ("/x.d/file") does
// not count, and ".hdr" has an empty DisplayName.
TEST(StorageFileNames, TypeIsTheTextFromTheLastDot) {
  struct Case {
    const char* path;
    const wchar_t* name;
    const wchar_t* type;
    const wchar_t* display;
  };
  const std::vector<Case> cases = {
      {"/x/memorial.hdr", L"memorial.hdr", L".hdr", L"memorial"},
      {"/x/archive.tar.hdr", L"archive.tar.hdr", L".hdr", L"archive.tar"},
      {"/x/.hdr", L".hdr", L".hdr", L""},
      {"/x/noext", L"noext", L"", L"noext"},
      {"/x/IMG_0001.JPG", L"IMG_0001.JPG", L".JPG", L"IMG_0001"},
      {"/x.d/file", L"file", L"", L"file"},
      {"/x/trailing.", L"trailing.", L".", L"trailing"},
  };
  for (const auto& c : cases) {
    StorageFile file(c.path);
    EXPECT_EQ(file.Name(), c.name) << c.path;
    EXPECT_EQ(file.FileType(), c.type) << c.path;
    EXPECT_EQ(file.DisplayName(), c.display) << c.path;
  }
}

class StorageFileTest : public UiThreadTest {
 protected:
  TemporaryDirectory dir;
  // dir is declared before target, so dir.Path() is already set when target is built from it.
  StorageFolder target{dir.Path() / "target"};
  // The folder is only created here, so every test starts with it present and empty.
  void SetUp() override { std::filesystem::create_directory(target.Path()); }
};

// The old target is longer than the new content, so a copy that kept the old tail would fail the
// content check; ListFolder shows that no helper file is left beside the copy.
TEST_F(StorageFileTest, CopyReplacesAFileOfTheSameNameAndLeavesNothingElse) {
  WriteFile(dir / "memorial.hdr", "new content");
  WriteFile(target.Path() / "memorial.hdr", "an older, longer copy");
  auto op = StorageFile(dir / "memorial.hdr").CopyAsync(target, L"memorial.hdr", NameCollisionOption::ReplaceExisting);
  ASSERT_TRUE(WaitFor(op));
  StorageFile copy = op.GetResults();
  EXPECT_EQ(copy.Path(), target.Path() / "memorial.hdr");
  EXPECT_EQ(ReadFile(copy.Path()), "new content");
  EXPECT_EQ(ReadFile(dir / "memorial.hdr"), "new content");
  EXPECT_EQ(ListFolder(target.Path()), std::vector<std::string>{"memorial.hdr"});
}

TEST_F(StorageFileTest, CopyTakesNamesUpToTheLengthLimit) {
  const std::string longest = std::string(251, 'n') + ".hdr";  // 255 bytes, the most a name may have
  WriteFile(dir / longest, "content");
  // The synchronous Copy is used here; it throws rather than reporting through an operation.
  StorageFile copy = StorageFile(dir / longest)
                         .Copy(target, std::filesystem::path(longest).wstring(), NameCollisionOption::ReplaceExisting);
  EXPECT_EQ(ReadFile(copy.Path()), "content");
  EXPECT_EQ(ListFolder(target.Path()), std::vector<std::string>{longest});
}

TEST_F(StorageFileTest, CopyRefusesSourcesThatAreNoRegularFile) {
  std::filesystem::create_directory(dir / "folder.hdr");
  ASSERT_EQ(mkfifo((dir / "pipe.hdr").c_str(), 0600), 0);
  struct Case {
    const char* name;
    HRESULT code;
  };
  for (const Case& c : {Case{"missing.hdr", E_FILE_NOT_FOUND}, Case{"folder.hdr", E_NOT_SUPPORTED},
                        Case{"pipe.hdr", E_NOT_SUPPORTED}}) {
    // A FIFO without a writer must fail at once, not block the worker.
    auto op = StorageFile(dir / c.name).CopyAsync(target, L"copy.hdr", NameCollisionOption::ReplaceExisting);
    ASSERT_TRUE(WaitFor(op)) << c.name;
    EXPECT_EQ(op.Status(), AsyncStatus::Error) << c.name;
    EXPECT_EQ(op.ErrorCode(), c.code) << c.name;
  }
  // No failed case left a partial "copy.hdr" behind.
  EXPECT_TRUE(ListFolder(target.Path()).empty());
}

TEST_F(StorageFileTest, NamesCannotReachOutsideTheFolder) {
  WriteFile(dir / "a.hdr", "x");
  StorageFile source(dir / "a.hdr");
  // Each name climbs out, contains a separator, is empty, names the folder or its parent, or is
  // absolute; Copy and GetFile both answer E_INVALIDARG, and the checks below show nothing was
  // created.
  for (const wchar_t* name : {L"../escaped.hdr", L"sub/a.hdr", L"", L".", L"..", L"/tmp/abs.hdr"}) {
    EXPECT_EQ(CodeOf([&] { source.Copy(target, name, NameCollisionOption::ReplaceExisting); }), E_INVALIDARG);
    EXPECT_EQ(CodeOf([&] { target.GetFile(name); }), E_INVALIDARG);
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "escaped.hdr"));
  EXPECT_TRUE(ListFolder(target.Path()).empty());
  // A backslash is an ordinary character of a name here.
  EXPECT_EQ(target.PathOf(L"a\\b.hdr"), target.Path() / "a\\b.hdr");
}

TEST_F(StorageFileTest, DeleteRemovesOnlyFiles) {
  WriteFile(dir / "copy.hdr", "x");
  auto op = StorageFile(dir / "copy.hdr").DeleteAsync();
  ASSERT_TRUE(WaitFor(op));
  EXPECT_EQ(op.Status(), AsyncStatus::Completed);
  EXPECT_FALSE(std::filesystem::exists(dir / "copy.hdr"));
  // A second delete of the same path reports E_FILE_NOT_FOUND, and a StorageFile that points at a
  // folder gives E_DIRECTORY while the folder stays.
  EXPECT_EQ(CodeOf([&] { StorageFile(dir / "copy.hdr").Delete(); }), E_FILE_NOT_FOUND);
  EXPECT_EQ(CodeOf([&] { StorageFile(target.Path()).Delete(); }), E_DIRECTORY);
  EXPECT_TRUE(std::filesystem::is_directory(target.Path()));
}

TEST_F(StorageFileTest, MoveAndReplaceTakesTheChosenFilesPlace) {
  WriteFile(dir / "written.png", "image");
  WriteFile(target.Path() / "chosen.png", "old");
  auto op = StorageFile(dir / "written.png").MoveAndReplaceAsync(StorageFile(target.Path() / "chosen.png"));
  ASSERT_TRUE(WaitFor(op));
  EXPECT_EQ(op.Status(), AsyncStatus::Completed);
  EXPECT_EQ(ReadFile(target.Path() / "chosen.png"), "image");
  EXPECT_FALSE(std::filesystem::exists(dir / "written.png"));

  // The chosen file need not exist yet; a folder in its place is refused.
  WriteFile(dir / "second.png", "two");
  StorageFile(dir / "second.png").MoveAndReplace(StorageFile(target.Path() / "fresh.png"));
  EXPECT_EQ(ReadFile(target.Path() / "fresh.png"), "two");
  WriteFile(dir / "third.png", "three");
  std::filesystem::create_directory(target.Path() / "folder.png");
  // Only a failure is required here, not a particular code, and the source must keep its content.
  EXPECT_NE(CodeOf([&] { StorageFile(dir / "third.png").MoveAndReplace(StorageFile(target.Path() / "folder.png")); }),
            S_OK);
  EXPECT_EQ(ReadFile(dir / "third.png"), "three");
}

TEST_F(StorageFileTest, MoveAndReplaceAcrossFileSystemsCopiesAndRemoves) {
  // A 1 << 20 byte (1 MiB) file system of its own, so the move cannot be a rename within one file
  // system.
  testsupport::SmallFileSystem other(1 << 20);
  if (!other.Mounted()) GTEST_SKIP() << "mounting a file system is not permitted here";
  WriteFile(dir / "written.hdr", "radiance");
  // The two files get different modes, 0644 and 0640, so the check at the end can tell whose mode
  // the result has.
  chmod((dir / "written.hdr").c_str(), 0644);
  WriteFile(other / "chosen.hdr", "old");
  chmod((other / "chosen.hdr").c_str(), 0640);
  StorageFile(dir / "written.hdr").MoveAndReplace(StorageFile(other / "chosen.hdr"));
  EXPECT_EQ(ReadFile(other / "chosen.hdr"), "radiance");
  EXPECT_FALSE(std::filesystem::exists(dir / "written.hdr"));
  EXPECT_EQ(ListFolder(other.Path()), std::vector<std::string>{"chosen.hdr"});
  // The file keeps the mode it had, not the moved file's.
  struct stat moved {};
  ASSERT_EQ(stat((other / "chosen.hdr").c_str(), &moved), 0);
  EXPECT_EQ(moved.st_mode & 0777, 0640u);
}

TEST_F(StorageFileTest, GetFileFindsOnlyExistingRegularFiles) {
  WriteFile(target.Path() / "present.png", "x");
  std::filesystem::create_directory(target.Path() / "folder.png");
  auto op = target.GetFileAsync(L"present.png");
  ASSERT_TRUE(WaitFor(op));
  EXPECT_EQ(op.GetResults().Path(), target.Path() / "present.png");
  EXPECT_EQ(CodeOf([&] { target.GetFile(L"absent.png"); }), E_FILE_NOT_FOUND);
  // A folder with a file-like name counts as not found rather than as a different error.
  EXPECT_EQ(CodeOf([&] { target.GetFile(L"folder.png"); }), E_FILE_NOT_FOUND);
}

}  // namespace
