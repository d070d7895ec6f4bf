// Every input the readers' fuzz targets kept, and every file of the test
// corpora, replayed through the entries the targets call: each opens or is
// refused within its bounds, with no read past its bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "ImagingTestSupport.h"
#include "fuzz/FuzzEntries.h"

using namespace imaging_fuzz;

namespace {

const std::filesystem::path kRegressions = LUMIVEX_FUZZ_REGRESSIONS_DIR;

std::vector<std::filesystem::path> FilesIn(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  if (!std::filesystem::is_directory(folder)) return files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// The reading target of a file of the corpora, by its type.
std::optional<Target> ReaderTarget(const std::filesystem::path& path) {
  const std::string type = path.extension().string();
  if (type == ".bmp") return Target::Bmp;
  if (type == ".tga") return Target::Tga;
  if (type == ".dds") return Target::Dds;
  if (type == ".hdr") return Target::Radiance;
  return std::nullopt;
}

class FuzzRegressions : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { PrepareReaders(); }
};

TEST_F(FuzzRegressions, EveryKeptInputOpensOrIsRefusedWithinBounds) {
  size_t replayed = 0;
  for (Target target : kTargets) {
    for (const auto& path : FilesIn(kRegressions / std::string(TargetName(target)))) {
      SCOPED_TRACE(path.filename().string());
      EXPECT_EQ(imaging_fuzz::Run(target, imaging_test::ReadBytes(path)), "");
      ++replayed;
    }
  }
  // The folders are there, and read: an empty replay would pass unseen.
  EXPECT_GT(replayed, 0u);
}

TEST_F(FuzzRegressions, EveryCorpusFileOpensOrIsRefusedWithinBounds) {
  for (const char* folder : {LUMIVEX_CORPUS_DIR, LUMIVEX_HOSTILE_DIR, LUMIVEX_VALID_DIR}) {
    for (const auto& path : FilesIn(folder)) {
      SCOPED_TRACE(path.filename().string());
      const std::vector<uint8_t> bytes = imaging_test::ReadBytes(path);
      EXPECT_EQ(imaging_fuzz::Run(Target::HeaderChecks, bytes), "");
      if (const auto target = ReaderTarget(path)) {
        EXPECT_EQ(imaging_fuzz::Run(*target, bytes), "");
      }
    }
  }
}

}  // namespace
