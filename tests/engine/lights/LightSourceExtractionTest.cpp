// Light-source extraction on the CPU: labelling, coordinates, the CSV files
// and the grouping into at most eight light sources.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "SmallFileSystem.h"
#include "engine/lights/LightSourceExtraction.h"

namespace Lumivex {
namespace {

namespace fs = std::filesystem;

// Rows of a small picture: '#' bright (1), 'N' NaN, '-' negative, '.' zero, 'z' -0.
struct Grid {
  uint32_t width = 0;
  uint32_t height = 0;
  // Row-major, one float per pixel, so width * height entries.
  std::vector<float> values;
};

// Width is the length of the first row and height the row count; {"#.", ".#"} gives a 2 x 2 grid
// holding 1, 0, 0, 1.
Grid MakeGrid(const std::vector<std::string>& rows) {
  Grid grid{static_cast<uint32_t>(rows[0].size()), static_cast<uint32_t>(rows.size()), {}};
  for (const std::string& row : rows) {
    for (char c : row) {
      // Any character other than '#', 'N', '-' and 'z' becomes 0.
      grid.values.push_back(c == '#' ? 1.0f : c == 'N' ? std::nanf("") : c == '-' ? -2.0f : c == 'z' ? -0.0f : 0.0f);
    }
  }
  return grid;
}

// Each label is written as the single character '0' + label, with '/' closing every row; labels
// {1, 0, 0, 1} at width 2 give "10/01/".
std::string LabelRows(const std::vector<int32_t>& labels, uint32_t width) {
  std::string text;
  for (size_t i = 0; i < labels.size(); ++i) {
    text += static_cast<char>('0' + labels[i]);
    if ((i + 1) % width == 0) text += '/';
  }
  return text;
}

// By these cases a pixel is bright when its value compares unequal to zero, so NaN and negatives
// count and -0 does not. Pixels join through all eight neighbours, background stays 0, and
// components are numbered 1, 2, ... in the raster order of their first pixel.
TEST(LightSourceExtractionTest, LabelsComponentsByTheirFirstPixelInRasterOrder) {
  struct Case {
    const char* name;
    std::vector<std::string> rows;
    uint32_t components;
    const char* labels;
  };
  const std::vector<Case> cases = {
      {"a corner touch joins", {"#.", ".#"}, 1, "10/01/"},
      {"the other diagonal joins", {".#", "#."}, 1, "01/10/"},
      {"no wrap from the right edge to the next row", {"...#", "#..."}, 2, "0001/2000/"},
      {"no wrap from the bottom edge to the top", {"#..", "...", "..#"}, 2, "100/000/002/"},
      {"NaN and negative values are bright, -0 is not", {"#N-z#"}, 2, "11102/"},
      {"a negative or NaN value starts a component of its own", {"-.N", "z.."}, 2, "102/000/"},
      {"a component reaching back before the next one's start", {"#...#", "#..#.", "##..."}, 2, "10002/10020/11000/"},
      {"a flood that comes back up numbers the later start second",
       {"..#.#", "..#.#", "###.#"},
       2,
       "00102/00102/11102/"},
      {"nothing bright", {"...", "..."}, 0, "000/000/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Grid grid = MakeGrid(c.rows);
    // The 99 fill makes any pixel the labelling leaves unwritten print as a non-digit character,
    // so the row comparison fails.
    std::vector<int32_t> labels(grid.values.size(), 99);
    // The return value is the number of components, the highest label used.
    EXPECT_EQ(LabelConnectedComponents(grid.width, grid.height, grid.values, labels), c.components);
    std::string expected = c.labels;
    // Expected strings may use '.' for background; it is turned into the '0' that LabelRows
    // prints.
    std::replace(expected.begin(), expected.end(), '.', '0');
    EXPECT_EQ(LabelRows(labels, grid.width), expected);
  }
}

TEST(LightSourceExtractionTest, LabelsAHugeComponentWithoutRecursion) {
  // Four million pixels in one component: a recursive flood would overflow
  // the stack long before.
  const uint32_t side = 2000;
  // The product is formed in size_t; the whole image is one bright component.
  const std::vector<float> values(size_t{side} * side, 1.0f);
  std::vector<int32_t> labels(values.size());
  EXPECT_EQ(LabelConnectedComponents(side, side, values, labels), 1u);
  // Every one of the four million pixels must carry label 1.
  EXPECT_EQ(std::count(labels.begin(), labels.end(), 1), static_cast<std::ptrdiff_t>(labels.size()));
}

TEST(LightSourceExtractionTest, RefusesArraysOfTheWrongSize) {
  std::vector<float> values(12, 1.0f);
  std::vector<int32_t> labels(11);
  // Twelve values but eleven labels for a 4 x 3 image: the size mismatch is refused before any
  // labelling.
  EXPECT_THROW(LabelConnectedComponents(4, 3, values, labels), std::invalid_argument);
  std::vector<PointList> lists;
  EXPECT_THROW(CollectComponentCoordinates(4, 3, labels, lists), std::invalid_argument);
}

TEST(LightSourceExtractionTest, CoordinatesAreNormalisedPixelCentresThatMapBack) {
  // Component 1 is pixels (1,0), (2,1) and (3,1); component 2 is pixel (3,0).
  const std::vector<int32_t> labels = {0, 1, 0, 2, 0, 0, 1, 1};  // 4 x 2
  std::vector<PointList> lists;
  // Lists are indexed by label - 1, points in raster order, each at ((x + 0.5) / width, (y + 0.5)
  // / height): pixel (2,1) gives (2.5 / 4, 1.5 / 2) = (0.625, 0.75).
  CollectComponentCoordinates(4, 2, labels, lists);
  ASSERT_EQ(lists.size(), 2u);
  EXPECT_EQ(lists[0], (PointList{{0.375f, 0.25f}, {0.625f, 0.75f}, {0.875f, 0.75f}}));
  EXPECT_EQ(lists[1], (PointList{{0.875f, 0.25f}}));
  // 0.375 * 4 = 1.5 truncates to pixel 1; 0.25 * 2 = 0.5 truncates to pixel 0.
  EXPECT_EQ(PixelOfCoordinate(0.375f, 4), 1u);
  EXPECT_EQ(PixelOfCoordinate(0.25f, 2), 0u);

  // Every pixel centre of awkward sizes maps back to its own pixel.
  for (uint32_t size : {1u, 3u, 7u, 1000u, 16383u}) {
    // Centres are built with a float reciprocal, as a caller might, so rounding can land them just
    // off the exact centre; they must still map back.
    const float reciprocal = 1.0f / static_cast<float>(size);
    for (uint32_t i = 0; i < size; ++i) {
      ASSERT_EQ(PixelOfCoordinate((static_cast<float>(i) + 0.5f) * reciprocal, size), i) << size;
    }
  }
  struct Case {
    float coordinate;
    uint32_t pixel;
  };
  const float inf = std::numeric_limits<float>::infinity();
  // Out-of-range input is clamped: 1.0 * 10 = 10 becomes the last pixel 9, as do 2 and infinity,
  // while NaN and negatives give 0.
  for (const Case& c : std::vector<Case>{{1.0f, 9}, {2.0f, 9}, {inf, 9}, {std::nanf(""), 0}, {-0.5f, 0}, {-inf, 0}}) {
    EXPECT_EQ(PixelOfCoordinate(c.coordinate, 10), c.pixel) << c.coordinate;
  }
}

TEST(LightSourceExtractionTest, FileTextsUseDefaultNumberFormattingAndCrLf) {
  const std::vector<PointList> components = {{{0.375f, 0.25f}, {6.25e-05f, 0.5f}}, {{0.123456789f, 1.0f / 3.0f}}};
  // Components are flattened in order, one "x,y" line each, ending in CR LF; default stream
  // formatting keeps six significant digits, so 0.123456789 prints as 0.123457 and 6.25e-05 stays
  // in scientific form.
  EXPECT_EQ(ComponentListText(components), "0.375,0.25\r\n6.25e-05,0.5\r\n0.123457,0.333333\r\n");
  EXPECT_EQ(ComponentListText({}), "");
  EXPECT_EQ(ClusterIndexText({0, 7, 3}), "0\r\n7\r\n3\r\n");
}

std::string ReadBytes(const fs::path& path) {
  // Binary mode keeps the CR LF line ends byte for byte.
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// A W x H RGBA image with the given pixels set to (r, g, b, 1).
struct TestImage {
  uint32_t width;
  uint32_t height;
  std::vector<float> texels;

  // Four floats per pixel, all zero, so unset pixels are black with alpha 0.
  TestImage(uint32_t w, uint32_t h) : width(w), height(h), texels(size_t{w} * h * 4, 0.0f) {}
  void Set(uint32_t x, uint32_t y, float r, float g, float b) {
    float* t = &texels[(size_t{y} * width + x) * 4];
    t[0] = r, t[1] = g, t[2] = b, t[3] = 1.0f;
  }
  float Luminance(uint32_t x, uint32_t y) const {
    const float* t = &texels[(size_t{y} * width + x) * 4];
    return (0.7152f * t[1] + 0.2126f * t[0]) + 0.0722f * t[2];
  }
};

class ExtractionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A folder per test name, emptied and recreated, keeps tests from seeing each other's files.
    folder = fs::path(::testing::TempDir()) /
             ("lights-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    // Stale results of an earlier image must all be replaced.
    positions.assign(3, {{0.5f, 0.5f}});
    luminances.assign(3, {1.0f});
    masks.assign(3, std::vector<float>(4, 1.0f));
    glareEnabled.assign(5, false);
  }
  void TearDown() override { fs::remove_all(folder); }

  // The returned text is empty when both files were written; the tests below read a non-empty text
  // as the failure report.
  std::string Extract(const TestImage& image, const Clustering& cluster) {
    return ExtractLightSources(image.texels, image.width, image.height, folder, cluster,
                               {positions, luminances, masks, glareEnabled});
  }

  // The masks cover exactly the pixels of their points, and each luminance
  // entry is the luminance of its point's pixel.
  void ExpectMasksAndLuminances(const TestImage& image) {
    // Each light source needs exactly one mask, one luminance list and one glare flag, and every
    // flag must be set.
    ASSERT_EQ(masks.size(), positions.size());
    ASSERT_EQ(luminances.size(), positions.size());
    EXPECT_EQ(glareEnabled, std::vector<bool>(positions.size(), true));
    for (size_t j = 0; j < positions.size(); ++j) {
      ASSERT_EQ(masks[j].size(), image.texels.size());
      ASSERT_EQ(luminances[j].size(), positions[j].size());
      std::vector<float> expected(image.texels.size(), 0.0f);
      for (size_t k = 0; k < positions[j].size(); ++k) {
        // The pixel is recovered by truncating coordinate times size: 0.375 * 4 = 1.5 gives column
        // 1.
        const uint32_t x = static_cast<uint32_t>(positions[j][k].first * image.width);
        const uint32_t y = static_cast<uint32_t>(positions[j][k].second * image.height);
        // The mask holds 1.0 in all four channels of each point's pixel and 0 elsewhere.
        std::fill_n(expected.begin() + (size_t{y} * image.width + x) * 4, 4, 1.0f);
        EXPECT_EQ(luminances[j][k], image.Luminance(x, y));
      }
      EXPECT_EQ(masks[j], expected) << "mask " << j;
    }
  }

  static Clustering MustNotCluster() {
    return [](const std::vector<Point2>&, uint32_t) -> std::vector<uint32_t> {
      ADD_FAILURE() << "clustered";
      return {};
    };
  }

  fs::path folder;
  std::vector<PointList> positions;
  std::vector<std::vector<float>> luminances;
  std::vector<std::vector<float>> masks;
  std::vector<bool> glareEnabled;
};

TEST_F(ExtractionTest, NoBrightPixelGivesNoLightSourceAndEmptyFiles) {
  // Six by five black pixels: no component, so every output is emptied and both files are still
  // written, empty.
  EXPECT_EQ(Extract(TestImage(6, 5), MustNotCluster()), "");
  EXPECT_TRUE(positions.empty());
  EXPECT_TRUE(luminances.empty());
  EXPECT_TRUE(masks.empty());
  EXPECT_TRUE(glareEnabled.empty());
  EXPECT_TRUE(fs::exists(folder / "cclist.csv"));
  EXPECT_EQ(ReadBytes(folder / "cclist.csv"), "");
  EXPECT_EQ(ReadBytes(folder / "kmeans.csv"), "");
}

TEST_F(ExtractionTest, TheFilesHoldThePointsInExactBytes) {
  TestImage image(4, 2);
  image.Set(1, 0, 2.0f, 3.0f, 4.0f);
  EXPECT_EQ(Extract(image, MustNotCluster()), "");
  EXPECT_EQ(ReadBytes(folder / "cclist.csv"), "0.375,0.25\r\n");
  // No clustering ran, so the cluster file holds no indices.
  EXPECT_EQ(ReadBytes(folder / "kmeans.csv"), "");
  ASSERT_EQ(positions, (std::vector<PointList>{{{0.375f, 0.25f}}}));
  ExpectMasksAndLuminances(image);

  TestImage wide(8000, 1);
  wide.Set(0, 0, 1.0f, 1.0f, 1.0f);
  EXPECT_EQ(Extract(wide, MustNotCluster()), "");
  // Pixel 0 of 8000 is at 0.5 / 8000 = 6.25e-05, which default formatting prints in scientific
  // form.
  EXPECT_EQ(ReadBytes(folder / "cclist.csv"), "6.25e-05,0.5\r\n");
  // Written through temporary names: nothing else is left in the folder.
  std::set<std::string> names;
  // Any temporary file left after the replacement would show up here as a third name.
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"cclist.csv", "kmeans.csv"}));
}

// Components 1 .. count, each a few pixels, spread over a 16 x 16 image, the
// last one in the bottom-right corner.
TestImage Components(uint32_t count) {
  TestImage image(16, 16);
  // Components 1 .. count - 1 sit on a 4-pixel grid, even ones with a corner-joined second pixel;
  // for count 9 that is 8 + 4 = 12 points, plus 2 in the corner makes 14.
  for (uint32_t c = 0; c + 1 < count; ++c) {
    const uint32_t x = (c % 4) * 4, y = (c / 4) * 4;
    image.Set(x, y, 1.0f + c, 2.0f, 0.5f);
    if (c % 2 == 0) image.Set(x + 1, y + 1, 3.0f, 0.25f * c, 1.0f);  // a diagonal pair
  }
  image.Set(15, 15, 5.0f, 6.0f, 7.0f);
  // Pixel (15,14) comes first in raster order, so the last list starts (15.5 / 16, 14.5 / 16) =
  // (0.96875, 0.90625).
  image.Set(15, 14, 1.0f, 0.0f, 0.0f);
  return image;
}

TEST_F(ExtractionTest, EightComponentsAreEightLightSourcesWithoutClustering) {
  const TestImage image = Components(8);
  EXPECT_EQ(Extract(image, MustNotCluster()), "");
  ASSERT_EQ(positions.size(), 8u);
  EXPECT_EQ(positions[0], (PointList{{0.03125f, 0.03125f}, {0.09375f, 0.09375f}}));
  EXPECT_EQ(positions[7], (PointList{{0.96875f, 0.90625f}, {0.96875f, 0.96875f}}));
  EXPECT_EQ(ReadBytes(folder / "kmeans.csv"), "");
  const std::string lines = ReadBytes(folder / "cclist.csv");
  // Seven grid components give 7 + 4 = 11 points, and the corner adds 2: 13 lines.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 13);
  ExpectMasksAndLuminances(image);
}

TEST_F(ExtractionTest, NineComponentsAreClusteredIntoEightLightSources) {
  const TestImage image = Components(9);
  std::vector<Point2> clustered;
  std::vector<uint32_t> indices;
  const Clustering kmeans = KMeansClustering(11);
  EXPECT_EQ(Extract(image,
                    [&](const std::vector<Point2>& points, uint32_t k) {
                      // With nine components the clustering receives every point, not the
                      // components, and is asked for eight groups.
                      EXPECT_EQ(k, 8u);
                      clustered = points;
                      indices = kmeans(points, k);
                      return indices;
                    }),
            "");
  ASSERT_EQ(clustered.size(), 14u);
  ASSERT_EQ(positions.size(), 8u);
  // The points in label order, as in the file; each goes to its cluster's list in that order.
  std::vector<PointList> expected(8);
  // Each point goes to its cluster's list in point order, so the lists keep that order.
  for (size_t i = 0; i < clustered.size(); ++i) expected[indices[i]].push_back(clustered[i]);
  EXPECT_EQ(positions, expected);
  EXPECT_EQ(ReadBytes(folder / "kmeans.csv"), ClusterIndexText(indices));
  std::istringstream lines(ReadBytes(folder / "cclist.csv"));
  std::string line;
  for (const Point2& p : clustered) {
    // getline drops the '\n' but keeps the '\r' of each CR LF line end.
    std::getline(lines, line);
    std::ostringstream want;
    want << p.first << ',' << p.second << '\r';
    EXPECT_EQ(line, want.str());
  }
  ExpectMasksAndLuminances(image);
}

TEST_F(ExtractionTest, AnEmptyClusterGivesAnEmptyLightSourceWithAZeroMask) {
  const TestImage image = Components(10);
  EXPECT_EQ(Extract(image,
                    [](const std::vector<Point2>& points, uint32_t) {
                      std::vector<uint32_t> indices(points.size());
                      // Ten components give 9 + 5 + 2 = 16 points; indices i % 7 never reach 7, so
                      // cluster 7 gets no point.
                      for (size_t i = 0; i < points.size(); ++i) indices[i] = static_cast<uint32_t>(i % 7);
                      return indices;
                    }),
            "");
  ASSERT_EQ(positions.size(), 8u);
  EXPECT_TRUE(positions[7].empty());
  EXPECT_TRUE(luminances[7].empty());
  EXPECT_EQ(masks[7], std::vector<float>(image.texels.size(), 0.0f));
  ExpectMasksAndLuminances(image);
}

TEST_F(ExtractionTest, AClusteringOutOfRangeIsRefused) {
  const TestImage image = Components(9);
  // Index 8 is outside 0 .. 7 for eight light sources.
  const auto bad = [](const std::vector<Point2>& points, uint32_t) { return std::vector<uint32_t>(points.size(), 8); };
  EXPECT_THROW(Extract(image, bad), std::logic_error);
  // A clustering result whose length differs from the point count is refused as well.
  const auto short_ = [](const std::vector<Point2>&, uint32_t) { return std::vector<uint32_t>(2, 0); };
  EXPECT_THROW(Extract(image, short_), std::logic_error);
}

TEST_F(ExtractionTest, AnUnwritableFolderIsReportedAndTheExtractionCompletes) {
  TestImage image(4, 2);
  image.Set(3, 1, 1.0f, 1.0f, 1.0f);
  // A regular file stands where the folder should be, so creating the CSV files inside it fails.
  const fs::path notAFolder = folder / "file";
  std::ofstream(notAFolder) << "x";
  const std::string failure = ExtractLightSources(image.texels, 4, 2, notAFolder, MustNotCluster(),
                                                  {positions, luminances, masks, glareEnabled});
  // The failure names cclist.csv, yet the light-source outputs are still filled.
  EXPECT_NE(failure.find("cclist.csv"), std::string::npos) << failure;
  ASSERT_EQ(positions, (std::vector<PointList>{{{0.875f, 0.75f}}}));
  ExpectMasksAndLuminances(image);
  // The file in the folder's place keeps its single byte.
  EXPECT_EQ(ReadBytes(notAFolder), "x");
}

// On a full disk each file is replaced whole or not at all: the earlier file
// stays byte for byte, and nothing of the write stays beside it.
TEST_F(ExtractionTest, OnAFullDiskTheEarlierFilesStayWhole) {
  // Three pages: the two earlier files take one each, and the new list of a
  // fully bright 64 x 16 image (1024 points, some 14 kB) does not fit in the third.
  testsupport::SmallFileSystem disk(3 * 4096);
  // Without permission to mount, the full-disk case cannot be set up and the test is skipped.
  if (!disk.Mounted()) GTEST_SKIP() << "mounting a file system is not permitted here";
  // 3000 bytes each fit within one 4096-byte page.
  const std::string earlierList(3000, 'c'), earlierClusters(3000, 'k');
  std::ofstream(disk / "cclist.csv", std::ios::binary) << earlierList;
  std::ofstream(disk / "kmeans.csv", std::ios::binary) << earlierClusters;
  // Every pixel bright gives a single component of 64 * 16 = 1024 points, so no clustering runs.
  TestImage image(64, 16);
  for (uint32_t y = 0; y < 16; ++y) {
    for (uint32_t x = 0; x < 64; ++x) image.Set(x, y, 1.0f, 1.0f, 1.0f);
  }
  const std::string failure = ExtractLightSources(image.texels, 64, 16, disk.Path(), MustNotCluster(),
                                                  {positions, luminances, masks, glareEnabled});
  EXPECT_NE(failure.find("cclist.csv"), std::string::npos) << failure;
  // The earlier list must survive byte for byte rather than be cut off by the failed write.
  EXPECT_EQ(ReadBytes(disk / "cclist.csv"), earlierList) << "the earlier list was cut";
  // The second file is empty for one light source: it fits, or the earlier one stays.
  const std::string clusters = ReadBytes(disk / "kmeans.csv");
  EXPECT_TRUE(clusters.empty() || clusters == earlierClusters) << clusters.size();
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(disk.Path())) names.insert(entry.path().filename().string());
  // A failed write must not leave a partial temporary file beside the originals.
  EXPECT_EQ(names, (std::set<std::string>{"cclist.csv", "kmeans.csv"}));
  ASSERT_EQ(positions.size(), 1u);
  EXPECT_EQ(positions[0].size(), 1024u);
}

TEST_F(ExtractionTest, RefusesAnImageOfTheWrongSize) {
  // A 4 x 3 RGBA image needs 48 floats; 47 is refused.
  const std::vector<float> texels(4 * 4 * 3 - 1, 1.0f);
  EXPECT_THROW(
      ExtractLightSources(texels, 4, 3, folder, MustNotCluster(), {positions, luminances, masks, glareEnabled}),
      std::invalid_argument);
}

}  // namespace
}  // namespace Lumivex
