// The Mai11 tone curve on the CPU: histogram bins and the skipped bin, the
// curve against its closed form in double precision, lookups, per-channel
// normalisation, the CSV file's exact text and the file counter.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cfloat>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "SmallFileSystem.h"
#include "engine/tonemapping/Mai11.h"

namespace Lumivex {
namespace {

namespace fs = std::filesystem;

class RecordingNotice : public ToneCurveNotice {
 public:
  void Show(const std::wstring& text) override { texts.push_back(text); }
  std::vector<std::wstring> texts;
};

float OffsetLog(float y) { return std::log10(y + 0.3f); }

TEST(LogHistogram, CountsAndSkipsTheBinsOfTheExamples) {
  struct Case {
    const char* name;
    std::vector<float> luminances;
    int32_t skipBin;
    std::vector<std::pair<int, int>> counted;  // bin, count
  };
  const std::vector<Case> cases{
      {"black and 0.5", {0.0f, 0.5f, 0.0f, 0.5f, 0.5f}, 55, {{54, 2}, {59, 3}}},
      {"black and 0.35: the black pixels' bin is skipped", {0.0f, 0.35f, 0.0f}, 54, {{58, 1}}},
      {"no positive luminance skips no valid bin", {0.0f, 0.0f}, 150, {{54, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> values;
    float minimumLog = FLT_MAX;
    for (float y : c.luminances) {
      values.push_back(OffsetLog(y));
      if (y > 0.0f) minimumLog = std::min(minimumLog, std::log10(y));
    }
    LogHistogram histogram(-6.0f, 9.0f, 0.1f);
    ASSERT_EQ(histogram.binCount, 150);
    histogram.Fill(values.data(), minimumLog, values.size());
    EXPECT_EQ(histogram.skipBin, c.skipBin);
    int total = 0;
    for (auto [bin, count] : c.counted) total += count;
    std::vector<int32_t> expected(150, 0);
    for (auto [bin, count] : c.counted) expected[bin] = count;
    EXPECT_EQ(histogram.counts, expected);
    for (auto [bin, count] : c.counted) EXPECT_DOUBLE_EQ(histogram.probabilities[bin], double(count) / total);
  }
}

TEST(LogHistogram, LeavesOutValuesOutsideTheRangeAndNothingCountedGivesZeros) {
  LogHistogram histogram(-6.0f, 9.0f, 0.1f);
  const float values[] = {-6.0f,
                          -6.05f,
                          9.0f,
                          12.0f,
                          -7.0f,
                          std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity(),
                          std::nanf("")};
  histogram.Fill(values, -5.0f, std::size(values));
  // -6 exactly goes to skipBin (9); -6.05 truncates to bin 0; the rest fall outside.
  EXPECT_EQ(histogram.skipBin, 9);
  EXPECT_EQ(histogram.counts[0], 1);
  int32_t total = 0;
  for (int32_t c : histogram.counts) total += c;
  EXPECT_EQ(total, 1);

  const float outside[] = {10.0f, -8.0f};
  histogram.Fill(outside, -5.0f, std::size(outside));
  for (double p : histogram.probabilities) EXPECT_EQ(p, 0.0);
}

// The skipped bin is the one below the smallest log's, but never below bin 0,
// and the top bin can be skipped too.
TEST(LogHistogram, SkipsTheBinBelowTheSmallestLogAtEitherEndOfTheRange) {
  struct Case {
    const char* name;
    std::vector<float> values;
    float minimumLog;
    int32_t skipBin;
    std::vector<std::pair<int, int>> counted;  // bin, count
  };
  const std::vector<Case> cases{
      {"smallest log at the lower end", {-5.95f, -5.85f, -5.85f, 0.0f}, -6.0f, 0, {{1, 2}, {60, 1}}},
      {"smallest log in bin 1", {-5.95f, -5.85f, -5.85f, 0.0f}, -5.85f, 0, {{1, 2}, {60, 1}}},
      {"smallest log in bin 2", {-5.95f, -5.85f, -5.75f, 0.0f}, -5.75f, 1, {{0, 1}, {2, 1}, {60, 1}}},
      {"smallest log just above the upper end", {8.95f, 8.85f, 8.85f, 0.0f}, 9.05f, 149, {{148, 2}, {60, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogHistogram histogram(-6.0f, 9.0f, 0.1f);
    histogram.Fill(c.values.data(), c.minimumLog, c.values.size());
    EXPECT_EQ(histogram.skipBin, c.skipBin);
    std::vector<int32_t> expected(150, 0);
    for (auto [bin, count] : c.counted) expected[bin] = count;
    EXPECT_EQ(histogram.counts, expected);
  }
}

TEST(LookupTable, InterpolatesAndHoldsItsEnds) {
  LookupTable table{-6.0, 150, std::vector<double>(150), 0.1};
  for (int k = 0; k < 150; ++k) table.values[k] = k * k;
  struct Case {
    double v;
    double expected;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<Case> cases{
      {-6.0, 0.0},         {-5.9, 1.0},  {-5.85, 2.5},     {-7.0, 0.0},      {-inf, 0.0},
      {std::nan(""), 0.0}, {8.9, 22201}, {9.5, 149 * 149}, {inf, 149 * 149}, {1e300, 149 * 149},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.v);
    EXPECT_NEAR(table.Lookup(c.v), c.expected, 1e-6 * std::max(1.0, c.expected));
  }
}

class Mai11Curve : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = fs::temp_directory_path() / ("mai11-test-" + std::to_string(::getpid()) + "-" +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(folder);
  }
  void TearDown() override { fs::remove_all(folder); }

  struct Result {
    std::vector<float> red, green, blue;
    fs::path file;
  };

  // Runs the curve over planes of equal red, green and blue.
  Result Apply(const std::vector<float>& grey) { return Apply(grey, grey, grey); }
  Result Apply(const std::vector<float>& red, const std::vector<float>& green, const std::vector<float>& blue) {
    std::vector<float> luminance(red.size());
    for (size_t i = 0; i < red.size(); ++i) luminance[i] = (0.7152f * green[i] + 0.2126f * red[i]) + 0.0722f * blue[i];
    Result result{std::vector<float>(red.size(), -1.0f),
                  std::vector<float>(red.size(), -1.0f),
                  std::vector<float>(red.size(), -1.0f),
                  {}};
    const int32_t counter = lutFileCounter;
    ComputeMai11ToneCurve(red.data(), green.data(), blue.data(), static_cast<int32_t>(red.size()), 1, result.red.data(),
                          result.green.data(), result.blue.data(), luminance.data(), folder, notice);
    result.file = folder / ("tmoLut" + std::to_string(counter) + ".csv");
    EXPECT_EQ(lutFileCounter, counter + 1);
    return result;
  }

  fs::path folder;
  RecordingNotice notice;
};

std::vector<std::string> Lines(const fs::path& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string Text(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The file's text for grey pixels, from the closed form in double precision:
// y rises by p^(1/3) / S across each bin.
std::string ExpectedFile(const std::vector<float>& grey) {
  std::vector<float> values;
  float minimumLog = FLT_MAX;
  for (float y : grey) {
    const float luminance = (0.7152f * y + 0.2126f * y) + 0.0722f * y;
    values.push_back(luminance + 0.3f > 0.0f ? OffsetLog(luminance) : -6.0f);
    if (luminance > 0.0f) minimumLog = std::min(minimumLog, std::log10(luminance));
  }
  LogHistogram histogram(-6.0f, 9.0f, 0.1f);
  histogram.Fill(values.data(), minimumLog, values.size());
  double sum = 0.0;
  for (double p : histogram.probabilities) sum += std::cbrt(p);
  std::ostringstream expected;
  expected << "y,s,Hdelta\n";
  double y = 0.0;
  for (int k = 0; k < 149; ++k) {
    const double slope = sum > 0.0 ? std::cbrt(histogram.probabilities[k]) / (sum * double{0.1f}) : 0.0;
    expected << y << "," << slope << "," << 0.1f << "\n";
    y += sum > 0.0 ? std::cbrt(histogram.probabilities[k]) / sum : 0.0;
  }
  return expected.str();
}

TEST_F(Mai11Curve, FileHoldsTheCurveOfTheClosedFormInItsExactText) {
  std::vector<float> grey;
  for (int i = 0; i < 300; ++i) grey.push_back(std::pow(10.0f, -3.0f + 0.02f * static_cast<float>(i % 250)));
  const Result result = Apply(grey);
  ASSERT_EQ(notice.texts.size(), 1u);
  EXPECT_EQ(notice.texts[0], result.file.wstring());
  // Same six significant digits; cbrt and pow(p, 1/3) may differ in the last bits only.
  EXPECT_EQ(Text(result.file), ExpectedFile(grey));
  const std::vector<std::string> lines = Lines(result.file);
  ASSERT_EQ(lines.size(), 150u);
  EXPECT_EQ(lines[1].substr(0, 2), "0,");
  for (size_t i = 1; i < lines.size(); ++i) EXPECT_EQ(lines[i].substr(lines[i].size() - 4), ",0.1");
}

TEST_F(Mai11Curve, SmallestPositiveLuminanceSkipsItsBinWhereverItLies) {
  // Images large enough to be counted in many parts, each with black pixels
  // whose bin (54) the smallest luminance, 0.35, leaves out; each layout
  // hides that smallest value elsewhere.
  struct Case {
    const char* name;
    std::vector<float> grey;
  };
  const size_t n = 30000;
  const float smallest = 0.35f;
  // -0.2999989 is counted in bin 0, 1e-6 above the offset.
  const float specials[] = {std::nanf(""), std::numeric_limits<float>::infinity(), -1.0f, 5.0f, -0.2999989f};
  std::vector<Case> cases{{"falling", {}},
                          {"smallest last", std::vector<float>(n, 1.0f)},
                          {"after others just above twice the smallest", {}},
                          {"after others below twice the smallest", {}},
                          {"among NaN, infinity and negative values", {}}};
  for (size_t i = 0; i < n; ++i) {
    cases[0].grey.push_back(smallest * std::pow(10.0f, 2.5f * static_cast<float>(n - 1 - i) / (n - 1)));
    cases[2].grey.push_back(i == n / 2 + 3 ? smallest : i % 2 ? 2.001f * smallest : 8.0f);
    cases[3].grey.push_back(i == n / 2 + 3 ? smallest : 1.9f * smallest);
    cases[4].grey.push_back(i == n - 7 ? smallest : specials[i % std::size(specials)]);
  }
  cases[1].grey.back() = smallest;
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (size_t i = 1; i < n; i += 10) c.grey[i] = 0.0f;
    EXPECT_EQ(Text(Apply(c.grey).file), ExpectedFile(c.grey));
  }
}

TEST_F(Mai11Curve, RecordsInPlaceGiveThePlanesResults) {
  struct Case {
    const char* name;
    size_t count;
    float low, high;
  };
  // Every few values one of the edge cases: zeros of either sign, NaN,
  // infinities, inputs at or below -0.3, subnormals.
  const float inf = std::numeric_limits<float>::infinity();
  const float specials[] = {0.0f, -0.0f, std::nanf(""), inf, -inf, -0.3f, -0.29f, -2.0f, 1e-40f, 1e-7f};
  const std::vector<Case> cases{
      {"one pixel", 1, 0.0f, 2.0f},
      {"a few", 7, -1.0f, 3.0f},
      {"many parts", 50000, 1e-6f, 1e4f},
      {"narrow range", 20000, 0.49f, 0.51f},
  };
  std::mt19937 generator(3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::uniform_real_distribution<float> logs(std::log10(std::max(c.low, 1e-6f)), std::log10(c.high));
    std::vector<Rgba> records(c.count);
    std::vector<float> red, green, blue;
    for (size_t i = 0; i < c.count; ++i) {
      float* channels[3] = {&records[i].red, &records[i].green, &records[i].blue};
      for (int k = 0; k < 3; ++k) {
        const size_t draw = generator();
        *channels[k] = c.count > 1 && draw % 5 == 0 ? specials[draw / 5 % std::size(specials)]
                                                    : std::pow(10.0f, logs(generator)) + std::min(c.low, 0.0f);
      }
      records[i].alpha = -3.0f;
      red.push_back(records[i].red);
      green.push_back(records[i].green);
      blue.push_back(records[i].blue);
    }
    const Result planes = Apply(red, green, blue);
    const int32_t counter = lutFileCounter;
    ToneMapMai11Records(records.data(), records.size(), folder, notice);
    EXPECT_EQ(Text(folder / ("tmoLut" + std::to_string(counter) + ".csv")), Text(planes.file));
    for (size_t i = 0; i < c.count; ++i) {
      const float expected[4] = {planes.red[i], planes.green[i], planes.blue[i], 1.0f};
      // Bit for bit: zeros keep their sign, NaN would not compare equal.
      ASSERT_EQ(std::memcmp(&records[i], expected, sizeof expected), 0) << i;
    }
  }
}

TEST_F(Mai11Curve, NormalisesEachChannelToItsRangeAndKeepsZerosBlack) {
  const std::vector<float> red{0.0f, 0.01f, 0.5f, 4.0f, -1.0f};
  const std::vector<float> green{0.2f, 0.0f, 3.0f, 1.0f, 2.0f};
  const std::vector<float> blue{0.0f, 0.0f, 0.0f, 0.7f, 0.0f};
  const Result result = Apply(red, green, blue);
  const float lowest = 0.003921569f;
  // Zero stays 0; the channel's smallest non-zero output is 1/255, its largest 1 + 1/255.
  EXPECT_EQ(result.red[0], 0.0f);
  EXPECT_FLOAT_EQ(result.red[3], 1.0f + lowest);
  EXPECT_FLOAT_EQ(result.red[4], lowest);  // x + 0.3 <= 0 maps to y[0], the channel's minimum
  EXPECT_EQ(result.green[1], 0.0f);
  EXPECT_FLOAT_EQ(result.green[0], lowest);
  EXPECT_FLOAT_EQ(result.green[2], 1.0f + lowest);
  EXPECT_LT(result.red[1], result.red[2]);
  // A channel with one non-zero value has max = min: its curve value is kept.
  EXPECT_GE(result.blue[3], lowest);
  EXPECT_LE(result.blue[3], 1.0f + lowest);
  EXPECT_EQ(result.blue[0], 0.0f);
}

TEST_F(Mai11Curve, DegenerateImagesGiveFiniteOutputs) {
  struct Case {
    const char* name;
    std::vector<float> grey;
  };
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<Case> cases{
      {"all black", {0.0f, 0.0f, 0.0f}},
      {"uniform", {0.5f, 0.5f, 0.5f, 0.5f}},
      {"nothing counted", {inf, inf}},
      {"NaN and infinity", {std::nanf(""), inf, 1.0f, 0.0f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result result = Apply(c.grey);
    for (size_t i = 0; i < c.grey.size(); ++i) {
      EXPECT_TRUE(std::isfinite(result.red[i])) << i;
      if (c.grey[i] == 0.0f) {
        EXPECT_EQ(result.red[i], 0.0f);
      }
    }
  }
}

TEST_F(Mai11Curve, UniformImageFillsOneBinWithSlopeTen) {
  const Result result = Apply(std::vector<float>(16, 0.5f));
  const std::vector<std::string> lines = Lines(result.file);
  ASSERT_EQ(lines.size(), 150u);
  // Bin of log10(0.8) = -0.097 is 59: row 60 of the file is its lower edge.
  EXPECT_EQ(lines[60], "0,10,0.1");
  EXPECT_EQ(lines[61], "1,0,0.1");
}

// The curve's file is replaced whole or not at all: a file of that number
// from an earlier run stays byte for byte when the new one cannot be written
// whole, on a full disk and past the largest file size the process may write.
TEST_F(Mai11Curve, AFileThatCannotBeWrittenWholeLeavesTheEarlierOne) {
  testsupport::SmallFileSystem disk(2 * 4096);
  if (!disk.Mounted()) GTEST_SKIP() << "mounting a file system is not permitted here";
  const std::string earlier(100, 'e');
  struct Case {
    const char* name;
    bool full;  // else a file size limit below the curve's text
  };
  for (const Case& c : {Case{"full disk", true}, Case{"file size limit", false}}) {
    SCOPED_TRACE(c.name);
    const fs::path path = disk / ("tmoLut" + std::to_string(lutFileCounter) + ".csv");
    std::ofstream(path, std::ios::binary) << earlier;
    if (c.full) std::ofstream(disk / "filler", std::ios::binary) << std::string(4096, 'f');
    std::vector<float> grey{0.1f, 1.0f, 10.0f};
    std::vector<float> out(3 * 3);
    rlimit limit{}, small{1000, 1000};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails instead
    if (!c.full) {
      ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    }
    ComputeMai11ToneCurve(grey.data(), grey.data(), grey.data(), 3, 1, out.data(), out.data() + 3, out.data() + 6,
                          grey.data(), disk.Path(), notice);
    ::setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(Text(path), earlier) << "the earlier file was cut";
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(disk.Path())) names.push_back(entry.path().filename().string());
    EXPECT_EQ(names.size(), c.full ? 2u : 1u) << "something of the write stays beside the file";
    fs::remove(disk / "filler");
    fs::remove(path);
  }
}

TEST_F(Mai11Curve, CounterAdvancesAlsoWhenTheFileCannotBeOpened) {
  fs::remove_all(folder);  // the folder is gone: nothing can be opened there
  const int32_t counter = lutFileCounter;
  std::vector<float> grey{0.1f, 1.0f};
  std::vector<float> out(2 * 3);
  ComputeMai11ToneCurve(grey.data(), grey.data(), grey.data(), 2, 1, out.data(), out.data() + 2, out.data() + 4,
                        grey.data(), folder, notice);
  EXPECT_EQ(lutFileCounter, counter + 1);
  const fs::path path = folder / ("tmoLut" + std::to_string(counter) + ".csv");
  ASSERT_EQ(notice.texts.size(), 1u);
  EXPECT_EQ(notice.texts[0], path.wstring() + L" Cannot open!");
  EXPECT_FALSE(fs::exists(path));
  // The next file takes the next number.
  EXPECT_EQ(NextLutFilePath(folder), folder / ("tmoLut" + std::to_string(counter + 1) + ".csv"));
}

// Five grey pixels, one in each of five bins of the offset log: each bin
// holds a fifth of the pixels, so the curve rises by 1/5 across each, linearly
// inside it. A value x in the i-th of them, at fraction f of its bin, maps to
// (i + f) / 5; the channel's ends then map to 1/255 and 1 + 1/255.
TEST_F(Mai11Curve, ChannelValuesFollowTheCurveAtTheirOffsetLogarithm) {
  const std::vector<float> grey{0.2f, 1.0f, 3.0f, 10.0f, 40.0f};
  const Result result = Apply(grey);
  std::vector<double> fractions;
  for (float x : grey) {
    const double position = (std::log10(double{x} + 0.3) + 6.0) * 10.0;  // bins 56, 61, 65, 70, 76
    fractions.push_back(position - std::floor(position));
  }
  const double low = fractions.front() / 5.0;
  const double high = (4.0 + fractions.back()) / 5.0;
  for (size_t i = 0; i < grey.size(); ++i) {
    const double curve = (static_cast<double>(i) + fractions[i]) / 5.0;
    const double expected = (curve - low) / (high - low) + 1.0 / 255.0;
    // Single-precision logarithms and lookups: a few 1e-7 of a bin.
    EXPECT_NEAR(result.red[i], expected, 1e-5) << grey[i];
    EXPECT_NEAR(result.green[i], expected, 1e-5) << grey[i];
    EXPECT_NEAR(result.blue[i], expected, 1e-5) << grey[i];
  }
}

}  // namespace
}  // namespace Lumivex
