// The built-in catalogue: names, stop counts and end colours of every map, and
// the properties the whole catalogue shares.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "colormaps/BuiltInColorMaps.h"

namespace Lumivex {
namespace {

// Expected red, green and blue of one stop; alpha is left out because the test at 367 checks every
// stop's alpha against 1 on its own.
struct Rgb {
  float red;
  float green;
  float blue;
};

// One catalogue entry: the index given to CreateColorMap, the name GetStringRepresentation must
// return, the exact stop count, and the expected first and last stops.
struct CatalogueRow {
  uint32_t index;
  const wchar_t* name;
  size_t stops;
  Rgb first;
  Rgb last;
};

// The catalogue as published for the application: first and last stop, red,
// green, blue. The stored values are the float32 nearest to these texts.
const CatalogueRow kCatalogue[] = {
    {0, L"blkCustom", 256, {1.01379e-07f, 0.0f, 0.0f}, {0.643137f, 0.0f, 0.0f}},
    {1, L"viridis", 64, {0.267004f, 0.004874f, 0.329415f}, {0.993248f, 0.906157f, 0.143936f}},
    {2, L"plasma", 64, {0.050383f, 0.029803f, 0.527975f}, {0.940015f, 0.975158f, 0.131326f}},
    {3, L"inferno", 64, {0.001462f, 0.000466f, 0.013866f}, {0.988362f, 0.998364f, 0.644924f}},
    {4, L"magma", 256, {0.001462f, 0.000465873f, 0.0138659f}, {1.0f, 1.0f, 1.0f}},
    {5, L"Greys", 64, {1.0f, 1.0f, 1.0f}, {0.0f, 0.0f, 0.0f}},
    {6, L"Purples", 64, {0.9882353f, 0.9843137f, 0.99215686f}, {0.24705882f, 0.0f, 0.49019608f}},
    {7, L"Blues", 64, {0.96862745f, 0.9843137f, 1.0f}, {0.03137255f, 0.1882353f, 0.41960785f}},
    {8, L"Greens", 64, {0.96862745f, 0.9882353f, 0.9607843f}, {0.0f, 0.26666668f, 0.105882354f}},
    {9, L"Oranges", 64, {1.0f, 0.9607843f, 0.92156863f}, {0.49803922f, 0.15294118f, 0.015686275f}},
    {10, L"Reds", 64, {1.0f, 0.9607843f, 0.9411765f}, {0.40392157f, 0.0f, 0.050980393f}},
    {11, L"YlOrBr", 64, {1.0f, 1.0f, 0.8980392f}, {0.4f, 0.14509805f, 0.023529412f}},
    {12, L"YlOrRd", 64, {1.0f, 1.0f, 0.8f}, {0.5019608f, 0.0f, 0.14901961f}},
    {13, L"OrRd", 64, {1.0f, 0.96862745f, 0.9254902f}, {0.49803922f, 0.0f, 0.0f}},
    {14, L"PuRd", 64, {0.96862745f, 0.95686275f, 0.9764706f}, {0.40392157f, 0.0f, 0.12156863f}},
    {15, L"RdPu", 64, {1.0f, 0.96862745f, 0.9529412f}, {0.28627452f, 0.0f, 0.41568628f}},
    {16, L"BuPu", 64, {0.96862745f, 0.9882353f, 0.99215686f}, {0.3019608f, 0.0f, 0.29411766f}},
    {17, L"GnBu", 64, {0.96862745f, 0.9882353f, 0.9411765f}, {0.03137255f, 0.2509804f, 0.5058824f}},
    {18, L"PuBu", 64, {1.0f, 0.96862745f, 0.9843137f}, {0.007843138f, 0.21960784f, 0.34509805f}},
    {19, L"YlGnBu", 64, {1.0f, 1.0f, 0.8509804f}, {0.03137255f, 0.11372549f, 0.34509805f}},
    {20, L"PuBuGn", 64, {1.0f, 0.96862745f, 0.9843137f}, {0.003921569f, 0.27450982f, 0.21176471f}},
    {21, L"BuGn", 64, {0.96862745f, 0.9882353f, 0.99215686f}, {0.0f, 0.26666668f, 0.105882354f}},
    {22, L"YlGn", 64, {1.0f, 1.0f, 0.8980392f}, {0.0f, 0.27058825f, 0.16078432f}},
    {23, L"binary", 64, {1.0f, 1.0f, 1.0f}, {0.0f, 0.0f, 0.0f}},
    {24, L"gist_yarg", 64, {1.0f, 1.0f, 1.0f}, {0.0f, 0.0f, 0.0f}},
    {25, L"gist_gray", 64, {0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f}},
    {26, L"gray", 64, {0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f}},
    {27, L"bone", 64, {0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f}},
    {28, L"pink", 64, {0.1178f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f}},
    {29, L"spring", 64, {1.0f, 0.0f, 1.0f}, {1.0f, 1.0f, 0.0f}},
    {30, L"summer", 64, {0.0f, 0.5f, 0.4f}, {1.0f, 1.0f, 0.4f}},
    {31, L"autumn", 64, {1.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 0.0f}},
    {32, L"winter", 64, {0.0f, 0.0f, 1.0f}, {0.0f, 1.0f, 0.5f}},
    {33, L"cool", 64, {0.0f, 1.0f, 1.0f}, {1.0f, 0.0f, 1.0f}},
    {34, L"Wistia", 64, {0.89411765f, 1.0f, 0.47843137f}, {0.9882353f, 0.49803922f, 0.0f}},
    {35, L"hot", 64, {0.0416f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f}},
    {36, L"afmhot", 64, {0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f}},
    {37, L"gist_heat", 64, {0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f}},
    {38, L"copper", 64, {0.0f, 0.0f, 0.0f}, {1.0f, 0.7812f, 0.4975f}},
    {39, L"PiYG", 64, {0.5568628f, 0.003921569f, 0.32156864f}, {0.15294118f, 0.39215687f, 0.09803922f}},
    {40, L"PRGn", 64, {0.2509804f, 0.0f, 0.29411766f}, {0.0f, 0.26666668f, 0.105882354f}},
    {41, L"BrBG", 64, {0.32941177f, 0.1882353f, 0.019607844f}, {0.0f, 0.23529412f, 0.1882353f}},
    {42, L"PuOr", 64, {0.49803922f, 0.23137255f, 0.03137255f}, {0.1764706f, 0.0f, 0.29411766f}},
    {43, L"RdGy", 64, {0.40392157f, 0.0f, 0.12156863f}, {0.101960786f, 0.101960786f, 0.101960786f}},
    {44, L"RdBu", 64, {0.40392157f, 0.0f, 0.12156863f}, {0.019607844f, 0.1882353f, 0.38039216f}},
    {45, L"RdYlBu", 8, {0.8431f, 0.1882f, 0.1529f}, {0.27059f, 0.45882f, 0.70588f}},
    {46, L"RdYlGn", 64, {0.64705884f, 0.0f, 0.14901961f}, {0.0f, 0.40784314f, 0.21568628f}},
    {47, L"Spectral", 64, {0.61960787f, 0.003921569f, 0.25882354f}, {0.36862746f, 0.30980393f, 0.63529414f}},
    {48, L"coolwarm", 64, {0.2298057f, 0.29871798f, 0.75368315f}, {0.70567316f, 0.01555616f, 0.1502328f}},
    {49, L"bwr", 64, {0.0f, 0.0f, 1.0f}, {1.0f, 0.0f, 0.0f}},
    {50, L"seismic", 64, {0.0f, 0.0f, 0.3f}, {0.5f, 0.0f, 0.0f}},
    {51, L"ocean", 64, {0.0f, 0.5f, 0.0f}, {1.0f, 1.0f, 1.0f}},
    {52, L"gist_earth", 64, {0.0f, 0.0f, 0.0f}, {0.9922f, 0.9843f, 0.9843f}},
    {53, L"terrain", 64, {0.2f, 0.2f, 0.6f}, {1.0f, 1.0f, 1.0f}},
    {54, L"gist_stern", 64, {0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f}},
    {55, L"gnuplot", 64, {0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 0.0f}},
    {56, L"gnuplot2", 64, {0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f}},
    {57, L"CMRmap", 64, {0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f}},
    {58, L"cubehelix", 64, {0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f}},
    {59, L"brg", 64, {0.0f, 0.0f, 1.0f}, {0.0f, 1.0f, 0.0f}},
    {60, L"hsv", 64, {1.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.09375f}},
    {61, L"gist_rainbow", 64, {1.0f, 0.0f, 0.16f}, {1.0f, 0.0f, 0.75f}},
    {62, L"rainbow", 64, {0.5f, 0.0f, 1.0f}, {1.0f, 1.2246469e-16f, 6.123234e-17f}},
    {63, L"jet", 64, {0.0f, 0.0f, 0.5f}, {0.5f, 0.0f, 0.0f}},
    {64, L"nipy_spectral", 64, {0.0f, 0.0f, 0.0f}, {0.8f, 0.8f, 0.8f}},
    {65, L"gist_ncar", 64, {0.0f, 0.0f, 0.502f}, {0.9961f, 0.9725f, 0.9961f}},
};

// Compares with EXPECT_EQ, not a tolerance: the expected floats are written to be exactly the
// stored values. The checks are nonfatal, so a wrong stop reports all three channels, and `where`
// names the map and the stop.
void ExpectRgb(const ColorMapStop& stop, const Rgb& expected, const std::string& where) {
  EXPECT_EQ(stop.red, expected.red) << where;
  EXPECT_EQ(stop.green, expected.green) << where;
  EXPECT_EQ(stop.blue, expected.blue) << where;
}

// Checks every row of kCatalogue against the map its index builds: name, stop count and both end
// stops.
TEST(BuiltInColorMaps, EveryIndexBuildsItsCatalogueMap) {
  // The row count must match kBuiltInColorMapCount first, or the loop would quietly check only
  // part of the built-in maps.
  ASSERT_EQ(std::size(kCatalogue), kBuiltInColorMapCount);
  for (const CatalogueRow& row : kCatalogue) {
    const std::string where = "index " + std::to_string(row.index);
    const auto map = CreateColorMap(row.index);
    // Fatal, so a missing map stops here before it is dereferenced.
    ASSERT_NE(map, nullptr) << where;
    EXPECT_EQ(map->GetStringRepresentation(), row.name) << where;
    const auto& stops = map->GetStops();
    // Fatal as well: front() and back() below would read nothing valid on an empty stop list.
    ASSERT_EQ(stops.size(), row.stops) << where;
    ExpectRgb(stops.front(), row.first, where + " first stop");
    ExpectRgb(stops.back(), row.last, where + " last stop");
  }
}

TEST(BuiltInColorMaps, EveryStopIsOpaqueWithChannelsInUnitRange) {
  for (uint32_t index = 0; index < kBuiltInColorMapCount; ++index) {
    const auto map = CreateColorMap(index);
    for (size_t i = 0; i < map->GetStops().size(); ++i) {
      const ColorMapStop& stop = map->GetStops()[i];
      const std::string where = "index " + std::to_string(index) + " stop " + std::to_string(i);
      EXPECT_EQ(stop.alpha, 1.0f) << where;
      for (float channel : {stop.red, stop.green, stop.blue}) {
        EXPECT_GE(channel, 0.0f) << where;
        EXPECT_LE(channel, 1.0f) << where;
      }
    }
  }
}

// 66 is one past the last catalogue index, 65. UINT32_MAX makes sure a huge index is not wrapped
// or clamped into the catalogue.
TEST(BuiltInColorMaps, IndexPastTheCatalogueGivesNoMap) {
  for (uint32_t index : {66u, 67u, 1000u, UINT32_MAX}) EXPECT_EQ(CreateColorMap(index), nullptr) << index;
}

// Two calls for one index (7, Blues) must give two distinct objects whose stops are still equal by
// value.
TEST(BuiltInColorMaps, EachCallBuildsANewMap) {
  const auto a = CreateColorMap(7);
  const auto b = CreateColorMap(7);
  EXPECT_NE(a, b);
  EXPECT_EQ(a->GetStops(), b->GetStops());
}

TEST(BuiltInColorMaps, MapsWithTheSameTableAndNeighboursThatDiffer) {
  // Only these two pairs are asserted to share a table; they are the exact pairs the loop below
  // skips.
  EXPECT_EQ(CreateColorMap(23)->GetStops(), CreateColorMap(24)->GetStops());  // binary, gist_yarg
  EXPECT_EQ(CreateColorMap(25)->GetStops(), CreateColorMap(26)->GetStops());  // gist_gray, gray
  // Neighbours in the catalogue with similar names, checked for differing stops explicitly.
  EXPECT_NE(CreateColorMap(19)->GetStops(), CreateColorMap(20)->GetStops());  // YlGnBu, PuBuGn
  // Every other pair of maps differs.
  for (uint32_t a = 0; a < kBuiltInColorMapCount; ++a) {
    // Every unordered pair once: 66 maps give 66 x 65 / 2 = 2145 pairs, each building two fresh
    // maps.
    for (uint32_t b = a + 1; b < kBuiltInColorMapCount; ++b) {
      // Skips exactly the two pairs asserted equal at 394 and 395.
      if ((a == 23 && b == 24) || (a == 25 && b == 26)) continue;
      EXPECT_NE(CreateColorMap(a)->GetStops(), CreateColorMap(b)->GetStops()) << a << " " << b;
    }
  }
}

// The ends alone do not show which table entries were sampled: stop k must be
// entry 4k + floor(k / 16) of the published 256-entry table.
TEST(BuiltInColorMaps, SampledStopsComeFromTheRightTableEntries) {
  // One inner stop to check: map index, stop position and expected colour.
  struct Case {
    uint32_t index;
    size_t stop;
    Rgb expected;
  };
  // jet's published segments near the middle: red rises from 0 at 0.35 to 1 at
  // 0.66, blue falls from 1 at 0.34 to 0 at 0.65, green is 1.
  const double x = 125.0 / 255.0;
  // Worked with stop k going to entry 4k + floor(k / 16): k = 16 gives 64 + 1 = 65, k = 47 gives
  // 188 + 2 = 190, k = 31 gives 124 + 1 = 125, and k = 63 gives 252 + 3 = 255. For jet, red is
  // (0.4902 - 0.35) / 0.31, about 0.4522, and blue is 1 - (0.4902 - 0.34) / 0.31, about 0.5155.
  const Case cases[] = {
      {1, 16, {0.227802f, 0.326594f, 0.546532f}},                                  // viridis, listed entry 65
      {1, 47, {0.35236f, 0.783011f, 0.392636f}},                                   // viridis, listed entry 190
      {63, 31, {float((x - 0.35) / 0.31), 1.0f, float(1.0 - (x - 0.34) / 0.31)}},  // jet, entry 125
      {60, 63, {1.0f, 0.0f, 0.09375f}},                                            // hsv, entry 255: not pure red
  };
  // at() checks the stop position against the stop count. EXPECT_FLOAT_EQ allows a few units in
  // the last place, because the jet values are computed here in double and then narrowed.
  for (const Case& c : cases) {
    const ColorMapStop stop = CreateColorMap(c.index)->GetStops().at(c.stop);
    EXPECT_FLOAT_EQ(stop.red, c.expected.red) << c.index << " stop " << c.stop;
    EXPECT_FLOAT_EQ(stop.green, c.expected.green) << c.index << " stop " << c.stop;
    EXPECT_FLOAT_EQ(stop.blue, c.expected.blue) << c.index << " stop " << c.stop;
  }
}

// The application's own tables at a few inner stops, against the published text.
TEST(BuiltInColorMaps, OwnTablesHoldTheirPublishedStops) {
  // One inner stop of a table the application keeps itself, with its expected colour.
  struct Case {
    uint32_t index;
    size_t stop;
    Rgb expected;
  };
  // Inner positions of blkCustom and magma (256 stops each) and of RdYlBu (8 stops), none of them
  // at an end the catalogue test already covers.
  const Case cases[] = {
      {0, 112, {0.657165f, 0.839773f, 0.907736f}},                                               // blkCustom
      {0, 204, {0.957092f, 0.42878f, 0.263468f}},  {4, 128, {0.729216f, 0.219437f, 0.471279f}},  // magma
      {4, 237, {1.0f, 0.885458f, 0.732629f}},      {45, 4, {0.87843f, 0.95294f, 0.97255f}},      // RdYlBu
  };
  // Exact comparison through ExpectRgb, as for the end stops.
  for (const Case& c : cases)
    ExpectRgb(CreateColorMap(c.index)->GetStops().at(c.stop), c.expected,
              "index " + std::to_string(c.index) + " stop " + std::to_string(c.stop));
}

// Every stop of the three tables the application keeps itself, against the
// published text: a row taken from its neighbour passes a check of a few stops.
TEST(BuiltInColorMaps, OwnTablesHoldEveryPublishedStop) {
  // LUMIVEX_OWN_COLOR_MAP_STOPS is a path supplied by the build. Each useful line holds an index,
  // a stop position and three channel texts.
  std::ifstream published(LUMIVEX_OWN_COLOR_MAP_STOPS);
  // Fatal: without the file the count at 468 would fail with no hint about why.
  ASSERT_TRUE(published) << LUMIVEX_OWN_COLOR_MAP_STOPS;
  size_t checked = 0;
  std::string line;
  while (std::getline(published, line)) {
    // Blank lines and lines starting with '#' are not counted.
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    uint32_t index = 0;
    size_t stop = 0;
    // The channels stay text here, so std::stof turns each one into a float directly.
    std::string red, green, blue;
    // A malformed line stops the test rather than checking leftover or zero values.
    ASSERT_TRUE(fields >> index >> stop >> red >> green >> blue) << line;
    const auto map = CreateColorMap(index);
    // An index outside the catalogue gives no map; a stop past the end makes at() throw.
    ASSERT_NE(map, nullptr) << line;
    // The stored value is the float32 nearest to the published text.
    ExpectRgb(map->GetStops().at(stop), {std::stof(red), std::stof(green), std::stof(blue)}, line);
    ++checked;
  }
  // 256 (blkCustom) + 256 (magma) + 8 (RdYlBu) = 520 lines. A shortened file fails here, and so
  // does one with extra or duplicated lines.
  EXPECT_EQ(checked, 256u + 256u + 8u);
}

}  // namespace
}  // namespace Lumivex
