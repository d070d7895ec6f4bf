// Whole files written to the disk: every failure of the file system on the
// way is an error, and it leaves no file behind.
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "TemporaryDirectory.h"
#include "platform/storage/FileWriting.h"
#include "platform/storage/Win32Errors.h"

using namespace Windows::Storage;

namespace {

std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct FaultReset {
  ~FaultReset() { SetWriteFaultForTesting(std::nullopt); }
};

TEST(FileWriting, EveryFailureOnTheWayFailsAndLeavesNoFile) {
  TemporaryDirectory dir;
  // Larger than one write of a pipe or a page, so that a partial write is possible.
  std::vector<uint8_t> bytes(100000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
  struct Case {
    const char* name;
    WriteFault fault;
    HRESULT expected;
  };
  const Case cases[] = {
      {"disk full part-way", {4096, ENOSPC, 0, 0}, E_DISK_FULL},
      {"disk full at the first byte", {0, ENOSPC, 0, 0}, E_DISK_FULL},
      {"disk full at the last byte", {bytes.size() - 1, ENOSPC, 0, 0}, E_DISK_FULL},
      {"i/o error", {50000, EIO, 0, 0}, E_FAIL},
      {"flush fails", {SIZE_MAX, 0, EIO, 0}, E_FAIL},
      {"quota met at the flush", {SIZE_MAX, 0, EDQUOT, 0}, E_DISK_FULL},
      {"close fails", {SIZE_MAX, 0, 0, EIO}, E_FAIL},
  };
  FaultReset reset;
  for (const Case& c : cases) {
    const auto path = dir / "out.bin";
    SetWriteFaultForTesting(c.fault);
    HRESULT got = S_OK;
    try {
      WriteFileToDisk(path, bytes);
    } catch (const HResultError& e) {
      got = e.Code();
    }
    SetWriteFaultForTesting(std::nullopt);
    EXPECT_EQ(got, c.expected) << c.name;
    EXPECT_FALSE(std::filesystem::exists(path)) << c.name << ": a half-written file stays";
  }
  // A write exactly as large as the room left succeeds.
  SetWriteFaultForTesting(WriteFault{bytes.size(), ENOSPC, 0, 0});
  WriteFileToDisk(dir / "fits.bin", bytes);
  SetWriteFaultForTesting(std::nullopt);
  EXPECT_EQ(ReadAll(dir / "fits.bin"), std::string(bytes.begin(), bytes.end()));
}

TEST(FileWriting, ReplacesWhatThePathHeldWithTheWholeContent) {
  TemporaryDirectory dir;
  const auto path = dir / "out.bin";
  std::ofstream(path) << std::string(5000, 'x');
  const std::vector<uint8_t> bytes = {1, 2, 3, 0, 5};
  WriteFileToDisk(path, bytes);
  EXPECT_EQ(ReadAll(path), std::string(bytes.begin(), bytes.end()));
  // A folder in the way is an error, and stays.
  std::filesystem::create_directory(dir / "folder");
  EXPECT_THROW(WriteFileToDisk(dir / "folder", bytes), HResultError);
  EXPECT_TRUE(std::filesystem::is_directory(dir / "folder"));
}

}  // namespace
