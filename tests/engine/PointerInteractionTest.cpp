// The pointer handler's decisions without a device: the hover test, what a
// hover draws and presents, and the read-out text.
#include <gtest/gtest.h>

#include <clocale>
#include <locale>
#include <stdexcept>

#include "engine/PointerInteraction.h"

namespace {

using namespace Lumivex;
using ui::VirtualKeyModifiers;

// A normalised position whose pixel in a 100 x 100 image is (px, py).
std::pair<float, float> Pixel(int px, int py) { return {(px + 0.5f) / 100.0f, (py + 0.5f) / 100.0f}; }

// The cases pin down the hover rule. A source is within reach only when its distance is strictly
// less than |radius|: 25 away misses at radius 25, and 24.9 away hits. Each source is judged by
// its first position within reach, and a later nearer position is ignored. Among sources within
// reach the nearer one wins, and on a tie the earlier one. glareEnabled is false for every source
// within reach, not only the one found.
TEST(HoverTest, RadiusNearestSourceAndSkippedPositions) {
  struct Case {
    const char* name;
    LightSourcePositions positions;
    int32_t radius;
    float x, y;
    int32_t found;
    float luminance;
    std::vector<bool> enabled;
  };
  const Case cases[] = {
      {"exactly the radius away is outside", {{Pixel(40, 10)}}, 25, 15.0f, 10.0f, -1, 0.0f, {true}},
      {"just inside the radius", {{Pixel(40, 10)}}, 25, 15.1f, 10.0f, 0, 100.0f, {false}},
      {"a negative radius acts as its size", {{Pixel(40, 10)}}, -25, 15.1f, 10.0f, 0, 100.0f, {false}},
      {"radius 0 finds nothing", {{Pixel(40, 10)}}, 0, 40.0f, 10.0f, -1, 0.0f, {true}},
      {"both within: the nearer is named",
       {{Pixel(50, 50)}, {Pixel(55, 50)}},
       25,
       53.0f,
       50.0f,
       1,
       200.0f,
       {false, false}},
      {"equally near: the earlier source is named",
       {{Pixel(45, 50)}, {Pixel(55, 50)}},
       25,
       50.0f,
       50.0f,
       0,
       100.0f,
       {false, false}},
      // Source 0's first position within the radius is 10 away; its later one,
      // 2 away, is not tested, so source 1 at 5 away is the nearest.
      {"a nearer later pixel is ignored",
       {{Pixel(60, 50), Pixel(52, 50)}, {Pixel(45, 50)}},
       25,
       50.0f,
       50.0f,
       1,
       200.0f,
       {false, false}},
      // Positions outside the radius do not end the search within a source.
      {"first position within, not first position",
       {{Pixel(95, 95), Pixel(52, 50)}},
       25,
       50.0f,
       50.0f,
       0,
       101.0f,
       {false}},
      {"the pixel is the position's corner", {{Pixel(40, 10)}}, 1, 39.2f, 10.0f, 0, 100.0f, {false}},
      {"far from every source", {{Pixel(10, 10)}, {Pixel(90, 90)}}, 25, 50.0f, 50.0f, -1, 0.0f, {true, true}},
      {"no sources", {}, 25, 50.0f, 50.0f, -1, 0.0f, {}},
  };
  for (const Case& c : cases) {
    LightSourceLuminances luminances;
    // Luminance 100 * (source + 1) + position encodes which entry was read: 101 means source 0's
    // second position and 200 means source 1's first.
    for (size_t i = 0; i < c.positions.size(); ++i) {
      luminances.emplace_back();
      for (size_t j = 0; j < c.positions[i].size(); ++j) luminances.back().push_back(100.0f * (i + 1) + j);
    }
    // A 100 x 100 image makes Pixel() land back on whole pixels, so distances are plain pixel
    // differences.
    const HoverResult r = TestHover(c.positions, luminances, c.radius, c.x, c.y, 100, 100);
    EXPECT_EQ(r.found, c.found) << c.name;
    EXPECT_EQ(r.luminance, c.luminance) << c.name;
    EXPECT_EQ(r.hit, c.found != -1) << c.name;
    EXPECT_EQ(r.glareEnabled, c.enabled) << c.name;
  }
}

// The pointer is 1 pixel off in x and y, about 1.41 away and inside radius 4. Swapping the
// pointer's coordinates puts it about 140 pixels off, which passes only if x scales by width and y
// by height.
TEST(HoverTest, EachCoordinateMapsByItsOwnSideOfTheImage) {
  // A source at pixel (150, 10) of a wide image and at (10, 150) of a tall one.
  struct Case {
    const char* name;
    uint32_t width, height;
    float px, py;
  };
  const Case cases[] = {{"wide", 200, 50, 150.0f, 10.0f}, {"tall", 50, 200, 10.0f, 150.0f}};
  for (const Case& c : cases) {
    const LightSourcePositions positions = {{{(c.px + 0.5f) / c.width, (c.py + 0.5f) / c.height}}};
    const HoverResult on = TestHover(positions, {{7.0f}}, 4, c.px + 1.0f, c.py + 1.0f, c.width, c.height);
    EXPECT_EQ(on.found, 0) << c.name;
    EXPECT_EQ(on.luminance, 7.0f) << c.name;
    // The same pointer over the pixel with the sides' roles exchanged misses.
    const HoverResult off = TestHover(positions, {{7.0f}}, 4, c.py + 1.0f, c.px + 1.0f, c.width, c.height);
    EXPECT_EQ(off.found, -1) << c.name;
  }
}

// Only the position that decides the hover needs a luminance. At (50, 50), source 0's second
// position decides and has no entry; with no luminances at all, source 0 has none. Both throw
// std::out_of_range. At (10, 10) the first position decides, and its entry exists.
TEST(HoverTest, DecidingPositionWithoutLuminanceIsAnError) {
  const LightSourcePositions positions = {{Pixel(10, 10), Pixel(50, 50)}};
  EXPECT_THROW(TestHover(positions, {{1.0f}}, 25, 50.0f, 50.0f, 100, 100), std::out_of_range);
  EXPECT_THROW(TestHover(positions, {}, 25, 10.0f, 10.0f, 100, 100), std::out_of_range);
  // Positions that decide nothing need no luminance.
  EXPECT_EQ(TestHover(positions, {{1.0f}}, 25, 10.0f, 10.0f, 100, 100).found, 0);
}

// The table fixes the modifier rules. Control always gives the tone-mapped lens, and Shift gives
// the bright-pixel lens only on a hit. Control+Shift and Menu act like no modifier. Every row is
// tried with each combination of changed and shown flags.
TEST(PointerDecisionTest, ModifiersHitFlagsAndShownResult) {
  const auto both = VirtualKeyModifiers::Control | VirtualKeyModifiers::Shift;
  struct Row {
    VirtualKeyModifiers modifiers;
    bool hit;
    GlareLens lens;
    bool circle;
    PointerCursorKind cursor;
    bool presentsWhenUnchanged;  // the current result again, when the flags stayed
  };
  const Row rows[] = {
      {VirtualKeyModifiers::None, false, GlareLens::None, false, PointerCursorKind::Arrow, true},
      {VirtualKeyModifiers::None, true, GlareLens::None, true, PointerCursorKind::Custom, true},
      {VirtualKeyModifiers::Control, false, GlareLens::ToneMapped, false, PointerCursorKind::Custom, false},
      {VirtualKeyModifiers::Control, true, GlareLens::ToneMapped, false, PointerCursorKind::Custom, false},
      {VirtualKeyModifiers::Shift, false, GlareLens::None, false, PointerCursorKind::Arrow, true},
      {VirtualKeyModifiers::Shift, true, GlareLens::BrightPixels, false, PointerCursorKind::Custom, false},
      {both, false, GlareLens::None, false, PointerCursorKind::Arrow, true},
      {both, true, GlareLens::None, true, PointerCursorKind::Custom, true},
      {VirtualKeyModifiers::Menu, true, GlareLens::None, true, PointerCursorKind::Custom, true},
  };
  for (const Row& row : rows) {
    for (const bool changed : {false, true}) {
      for (const bool shown : {false, true}) {
        const PointerActions a = DecidePointerActions(row.modifiers, row.hit, changed, shown);
        const std::string where = "modifiers " + std::to_string(static_cast<int>(row.modifiers)) + " hit " +
                                  std::to_string(row.hit) + " changed " + std::to_string(changed) + " shown " +
                                  std::to_string(shown);
        // Recomposition depends only on the flags having changed while the glare result is shown,
        // never on modifiers or hit.
        EXPECT_EQ(a.recompose, changed && shown) << where;
        EXPECT_EQ(a.lens, row.lens) << where;
        EXPECT_EQ(a.circleAndReadOut, row.circle) << where;
        // Re-presenting happens only when the flags stayed as they were, and never for a row that
        // draws a lens.
        EXPECT_EQ(a.represent, row.presentsWhenUnchanged && !changed) << where;
        EXPECT_EQ(a.cursor, row.cursor) << where;
      }
    }
  }
}

// A facet that makes any locale-aware formatting show a comma decimal point and dot thousands
// separators in groups of three, so 1234.5678 would come out as 1.234,57.
template <class Char>
struct CommaDecimal : std::numpunct<Char> {
  Char do_decimal_point() const override { return ','; }
  Char do_thousands_sep() const override { return '.'; }
  std::string do_grouping() const override { return "\3"; }
};

// The global locale and the C locale are both swapped and restored before any expectation runs, so
// later tests see the locale they started with.
TEST(GlareReadOutTest, PointDecimalInACommaLocale) {
  const std::locale previous = std::locale::global(
      std::locale(std::locale(std::locale::classic(), new CommaDecimal<char>), new CommaDecimal<wchar_t>));
  // The C runtime's own comma locale too, where the machine has one.
  const std::string cPrevious = std::setlocale(LC_ALL, nullptr);
  // The named locale may not be installed; the test still runs with the C++ facets alone, and
  // cComma only labels a failure message.
  const bool cComma = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
  const std::wstring big = FormatGlareReadOut(3, 1234.5678f);
  const std::wstring small = FormatGlareReadOut(0, 2.0f);
  // cPrevious was copied into a std::string because setlocale's returned pointer may be
  // overwritten by the next setlocale call.
  std::setlocale(LC_ALL, cPrevious.c_str());
  std::locale::global(previous);

  // Two decimals with a point and no grouping: 1234.5678 rounds to 1234.57 and 2 prints as 2.00.
  EXPECT_EQ(big, L"\nGlare 3\nDataVal=1234.57") << "C runtime comma locale in use: " << cComma;
  EXPECT_EQ(small, L"\nGlare 0\nDataVal=2.00");
}

}  // namespace
