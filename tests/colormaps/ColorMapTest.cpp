// ColorMap on the CPU: the gradient brush with its byte rule, lookup by name,
// and what a list control reads from a map.
#include <gtest/gtest.h>

#include <barrier>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "colormaps/BuiltInColorMaps.h"
#include "colormaps/ColorMap.h"
#include "platform/markup/LinearGradientBrush.h"

namespace Lumivex {
namespace {

// The brush must be a LinearGradientBrush; any other type casts to nullptr. The check is EXPECT,
// not ASSERT, because ASSERT cannot be used in a helper that returns a value, so a nullptr is
// still handed back.
std::shared_ptr<Markup::LinearGradientBrush> BrushOf(const ColorMap& map, bool reversed) {
  auto brush = std::dynamic_pointer_cast<Markup::LinearGradientBrush>(map.GetBrush(reversed));
  EXPECT_NE(brush, nullptr);
  return brush;
}

// A stop with all three colour channels equal to `value`.
ColorMapStop Grey(float value, float alpha = 1.0f) { return {value, value, value, alpha}; }

// Each byte is channel x 255 truncated, then clamped to 0..255. For example 0.5 gives 127.5 and so
// 127, 0.999 gives 254.745 and so 254, 1.5 clamps to 255, and NaN becomes 0.
TEST(ColorMapBrush, ChannelsBecomeBytesByTruncationWithClamping) {
  struct Case {
    float channel;
    uint8_t byte;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const Case cases[] = {
      {1.0f, 255},           {0.5f, 127},     {0.999f, 254}, {0.0f, 0}, {-0.0f, 0},
      {1.5f, 255},           {-0.5f, 0},      {inf, 255},    {-inf, 0}, {nan, 0},
      {1e-30f, 0},           {1.0f / 255, 1},  // 255 x (1/255) is exactly 1 in single precision
      {254.999f / 255, 254},
  };
  std::vector<ColorMapStop> stops;
  // Red carries the case; green and blue show the channels are converted apart.
  for (const Case& c : cases) stops.push_back({c.channel, 0.25f, 1.0f, 0.0f});
  const ColorMap map(stops, L"bytes");
  const auto brush = BrushOf(map, false);
  const auto& collection = *brush->GradientStops();
  // Fatal, so GetAt(i) below stays within the collection.
  ASSERT_EQ(collection.Size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Markup::Color color = collection.GetAt(i)->Color();
    EXPECT_EQ(color.R, cases[i].byte) << "channel " << cases[i].channel;
    EXPECT_EQ(color.G, 63) << i;
    EXPECT_EQ(color.B, 255) << i;
    EXPECT_EQ(color.A, 255) << "the map's alpha 0 is not used";
  }
}

// The brush runs from (0, 0) to (1, 0), and stop k sits at k / 63. The exact double comparison
// fixes that formula: k = 21 must be exactly 21.0 / 63.0.
TEST(ColorMapBrush, RunsHorizontallyWithOneStopPerMapStopAtEvenOffsets) {
  const auto map = CreateColorMap(1);  // viridis, 64 stops
  const auto brush = BrushOf(*map, false);
  EXPECT_EQ(brush->StartPoint(), (Markup::Point{0.0, 0.0}));
  EXPECT_EQ(brush->EndPoint(), (Markup::Point{1.0, 0.0}));
  const auto& collection = *brush->GradientStops();
  ASSERT_EQ(collection.Size(), 64u);
  // (0.267004, 0.004874, 0.329415) and (0.993248, 0.906157, 0.143936) times 255.
  EXPECT_EQ(collection.GetAt(0)->Color(), (Markup::Color{255, 68, 1, 84}));
  // 0.993248 x 255 = 253.28 gives 253, 0.906157 x 255 = 231.07 gives 231, and 0.143936 x 255 =
  // 36.70 gives 36.
  EXPECT_EQ(collection.GetAt(63)->Color(), (Markup::Color{255, 253, 231, 36}));
  for (size_t k = 0; k < 64; ++k) {
    const auto stop = collection.GetAt(k);
    EXPECT_EQ(stop->Offset(), static_cast<double>(k) / 63.0) << k;
    EXPECT_EQ(stop->Color().A, 255) << k;
  }
}

// With three stops, reversing mirrors the colours (reversed i equals forward 2 - i) while the
// offsets stay 0, 0.5, 1. The first reversed colour is therefore the white of Grey(1.0f).
TEST(ColorMapBrush, ReversedSwapsColoursButKeepsOffsetsAscending) {
  const ColorMap map({Grey(0.0f), Grey(0.25f), Grey(1.0f)}, L"ramp");
  const auto forward = BrushOf(map, false)->GradientStops();
  const auto reversed = BrushOf(map, true)->GradientStops();
  ASSERT_EQ(reversed->Size(), 3u);
  const double offsets[] = {0.0, 0.5, 1.0};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(reversed->GetAt(i)->Offset(), offsets[i]);
    EXPECT_EQ(reversed->GetAt(i)->Color(), forward->GetAt(2 - i)->Color());
  }
  EXPECT_EQ(reversed->GetAt(0)->Color(), (Markup::Color{255, 255, 255, 255}));
}

// One stop sits at offset 0 in both directions; there is no k / (n - 1) spacing with n = 1. Its
// grey 0.5 gives 127.5 and so byte 127.
TEST(ColorMapBrush, OneStopSitsAtOffsetZeroAndNoStopsGiveAnEmptyBrush) {
  const ColorMap one({Grey(0.5f)}, L"one");
  for (bool reversed : {false, true}) {
    const auto stops = BrushOf(one, reversed)->GradientStops();
    ASSERT_EQ(stops->Size(), 1u);
    EXPECT_EQ(stops->GetAt(0)->Offset(), 0.0);
    EXPECT_EQ(stops->GetAt(0)->Color(), (Markup::Color{255, 127, 127, 127}));
  }
  // A default map still yields a LinearGradientBrush, with zero stops in both directions.
  const ColorMap none;
  for (bool reversed : {false, true}) EXPECT_EQ(BrushOf(none, reversed)->GradientStops()->Size(), 0u);
}

// A default-built map is named "Invalid" and holds no stops.
TEST(ColorMap, DefaultMapIsInvalidWithoutStops) {
  const ColorMap map;
  EXPECT_EQ(map.GetStringRepresentation(), L"Invalid");
  EXPECT_TRUE(map.GetStops().empty());
}

// Changing the caller's vector after construction must not change the map's stops.
TEST(ColorMap, KeepsItsOwnCopyOfTheStops) {
  std::vector<ColorMapStop> stops = {Grey(0.1f), Grey(0.9f)};
  const ColorMap map(stops, L"copy");
  stops[0] = Grey(0.5f);
  EXPECT_EQ(map.GetStops()[0], Grey(0.1f));
}

// As a property provider the map shows only its name. Type is a primitive with an empty name, and
// every property lookup, even by the map's own name, throws HResultError carrying E_NOTIMPL.
TEST(ColorMap, ListControlsReadOnlyTheName) {
  const auto map = CreateColorMap(1);
  const Markup::ICustomPropertyProvider& provider = *map;
  EXPECT_EQ(provider.GetStringRepresentation(), L"viridis");
  EXPECT_EQ(provider.Type(), (Markup::TypeName{L"", Markup::TypeKind::Primitive}));
  for (const std::wstring name : {L"", L"Name", L"viridis"}) {
    try {
      (void)provider.GetCustomProperty(name);
      ADD_FAILURE() << "GetCustomProperty returned";
    } catch (const HResultError& e) {
      EXPECT_EQ(e.Code(), E_NOTIMPL);
    }
    try {
      (void)provider.GetIndexedProperty(name, {L"Int32", Markup::TypeKind::Primitive});
      ADD_FAILURE() << "GetIndexedProperty returned";
    } catch (const HResultError& e) {
      EXPECT_EQ(e.Code(), E_NOTIMPL);
    }
  }
}

// Only an exact, case- and space-sensitive match finds a map; anything else falls back to index 0
// (blkCustom). That includes the default map's own name "Invalid" and a "_r" suffix.
TEST(ColorMapFromName, ExactNamesOnlyAnythingElseGivesTheFirstMap) {
  struct Case {
    const wchar_t* name;
    uint32_t index;
  };
  const Case cases[] = {
      {L"viridis", 1}, {L"gist_ncar", 65}, {L"blkCustom", 0}, {L"RdYlBu", 45},   {L"magma", 4},   {L"Viridis", 0},
      {L"VIRIDIS", 0}, {L"", 0},           {L"viridis ", 0},  {L" viridis", 0},  {L"no such", 0}, {L"rdylbu", 0},
      {L"Invalid", 0}, {L"gray", 26},      {L"Greys", 5},     {L"viridis_r", 0},
  };
  // FromName gives a new object each time, so a match is judged by name and stops, not by pointer.
  for (const Case& c : cases) {
    const auto map = ColorMap::FromName(c.name);
    const auto expected = CreateColorMap(c.index);
    ASSERT_NE(map, nullptr) << c.name;
    EXPECT_EQ(map->GetStringRepresentation(), expected->GetStringRepresentation()) << c.name;
    EXPECT_EQ(map->GetStops(), expected->GetStops()) << c.name;
  }
}

// Every catalogue name must find a map with its own stops. Index 0 cannot tell a real match from
// the fallback, since both give blkCustom.
TEST(ColorMapFromName, EveryCatalogueNameFindsItsOwnMap) {
  for (uint32_t index = 0; index < kBuiltInColorMapCount; ++index) {
    const auto expected = CreateColorMap(index);
    const auto found = ColorMap::FromName(expected->GetStringRepresentation());
    EXPECT_EQ(found->GetStringRepresentation(), expected->GetStringRepresentation());
    EXPECT_EQ(found->GetStops(), expected->GetStops()) << index;
  }
}

// Two calls with one name give distinct objects whose stops are equal.
TEST(ColorMapFromName, EachCallReturnsANewMap) {
  const auto a = ColorMap::FromName(L"plasma");
  const auto b = ColorMap::FromName(L"plasma");
  EXPECT_NE(a, b);
  EXPECT_EQ(a->GetStops(), b->GetStops());
}

// The first calls race on building the name table.
TEST(ColorMapFromName, SafeFromSeveralThreadsAtOnce) {
  // Eight threads are released together by the barrier, so their first FromName calls overlap.
  constexpr int kThreads = 8;
  std::barrier start(kThreads);
  std::vector<std::vector<std::wstring>> found(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (uint32_t index = 0; index < kBuiltInColorMapCount; ++index) {
        // Thread t starts 7t names further along (t = 1 at 7, t = 7 at 49, modulo 66), so threads
        // ask for different names at the same moment.
        const uint32_t i = (index + 7 * t) % kBuiltInColorMapCount;
        // Each thread writes only its own found[t], so the threads share no result storage.
        found[t].push_back(ColorMap::FromName(CreateColorMap(i)->GetStringRepresentation())->GetStringRepresentation());
      }
    });
  for (auto& thread : threads) thread.join();
  // Checked only after every join, against the same shifted order each thread used.
  for (int t = 0; t < kThreads; ++t)
    for (uint32_t index = 0; index < kBuiltInColorMapCount; ++index)
      EXPECT_EQ(found[t][index], CreateColorMap((index + 7 * t) % kBuiltInColorMapCount)->GetStringRepresentation());
}

}  // namespace
}  // namespace Lumivex
