// Every stop of every sampled built-in map against the published definition of
// the map of the same name: stop k is entry j = 4k + floor(k / 16) of the map's
// 256-entry table, the definition evaluated at j / 255 and clipped to 0..1.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <numbers>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "colormaps/BuiltInColorMaps.h"

namespace Lumivex {
namespace {

using Rgb = std::array<double, 3>;
using Channel = std::function<double(double)>;

// A channel given by segment points (x, value below x, value above x): between
// two points it runs linearly from the first's value above to the second's
// value below; the ends take the first point's value above and the last
// point's value below.
struct Point {
  double x, below, above;
};

double Segments(const std::vector<Point>& points, double x) {
  if (x <= points.front().x) return points.front().above;
  if (x >= points.back().x) return points.back().below;
  size_t i = 1;
  while (points[i].x < x) ++i;
  const Point& a = points[i - 1];
  const Point& b = points[i];
  return (x - a.x) / (b.x - a.x) * (b.below - a.above) + a.above;
}

// The maps published as functions of the position x in 0..1.
std::map<std::string, std::array<Channel, 3>> PublishedFunctions() {
  const double pi = std::numbers::pi;
  auto helix = [](double p0, double p1) {  // gamma 1, start 0.5, rotations -1.5, hue 1
    return [p0, p1](double x) {
      const double amplitude = x * (1.0 - x) / 2.0;
      const double phi = 2.0 * std::numbers::pi * (0.5 / 3.0 - 1.5 * x);
      return x + amplitude * (p0 * std::cos(phi) + p1 * std::sin(phi));
    };
  };
  return {
      {"gist_yarg",
       {[](double x) { return 1.0 - x; }, [](double x) { return 1.0 - x; }, [](double x) { return 1.0 - x; }}},
      {"gist_gray", {[](double x) { return x; }, [](double x) { return x; }, [](double x) { return x; }}},
      {"afmhot",
       {[](double x) { return 2.0 * x; }, [](double x) { return 2.0 * x - 0.5; },
        [](double x) { return 2.0 * x - 1.0; }}},
      {"gist_heat",
       {[](double x) { return 1.5 * x; }, [](double x) { return 2.0 * x - 1.0; },
        [](double x) { return 4.0 * x - 3.0; }}},
      {"ocean",
       {[](double x) { return 3.0 * x - 2.0; }, [](double x) { return std::abs((3.0 * x - 1.0) / 2.0); },
        [](double x) { return x; }}},
      {"gnuplot",
       {[](double x) { return std::sqrt(x); }, [](double x) { return x * x * x; },
        [pi](double x) { return std::sin(x * 2.0 * pi); }}},
      {"gnuplot2",
       {[](double x) { return x / 0.32 - 0.78125; }, [](double x) { return 2.0 * x - 0.84; },
        [](double x) {
          if (x < 0.25) return 4.0 * x;
          if (x < 0.92) return -2.0 * x + 1.84;
          return x / 0.08 - 11.5;
        }}},
      {"rainbow",
       {[](double x) { return std::abs(2.0 * x - 0.5); }, [pi](double x) { return std::sin(x * pi); },
        [pi](double x) { return std::cos(x * pi / 2.0); }}},
      {"cubehelix", {helix(-0.14861, 1.78277), helix(-0.29227, -0.90649), helix(1.97294, 0.0)}},
  };
}

// A colour list at positions, as segment points of equal values on both sides.
std::array<std::vector<Point>, 3> FromColors(const std::vector<double>& positions, const std::vector<Rgb>& colors) {
  std::array<std::vector<Point>, 3> channels;
  for (size_t i = 0; i < colors.size(); ++i)
    for (int c = 0; c < 3; ++c) channels[c].push_back({positions[i], colors[i][c], colors[i][c]});
  return channels;
}

struct PublishedMap {
  std::string name;
  std::function<Rgb(int entry)> table;  // entry 0..255, before clipping
};

std::vector<PublishedMap> ReadPublishedMaps() {
  std::vector<PublishedMap> maps;
  std::ifstream file(LUMIVEX_PUBLISHED_COLOR_MAPS);
  const auto functions = PublishedFunctions();
  auto position = [](int entry) { return entry == 255 ? 1.0 : entry * (1.0 / 255.0); };
  auto segmentMap = [&](std::string name, std::array<std::vector<Point>, 3> channels) {
    maps.push_back({std::move(name), [channels, position](int entry) {
                      const double x = position(entry);
                      return Rgb{Segments(channels[0], x), Segments(channels[1], x), Segments(channels[2], x)};
                    }});
  };
  std::array<std::vector<Point>, 3> pending;  // channels of a segment map read so far
  std::string line;
  while (std::getline(file, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string kind, name;
    fields >> kind >> name;
    if (kind == "segment") {
      std::string channel;
      fields >> channel;
      const int c = channel == "red" ? 0 : channel == "green" ? 1 : 2;
      for (Point p; fields >> p.x >> p.below >> p.above;) pending[c].push_back(p);
      if (c == 2) segmentMap(name, std::exchange(pending, {}));
    } else if (kind == "colors" || kind == "bytes") {
      std::vector<double> positions;
      std::vector<Rgb> colors;
      if (kind == "colors") {
        for (double x, r, g, b; fields >> x >> r >> g >> b;) {
          positions.push_back(x);
          colors.push_back({r, g, b});
        }
      } else {
        for (int r, g, b; fields >> r >> g >> b;) colors.push_back({r / 255.0, g / 255.0, b / 255.0});
        for (size_t i = 0; i < colors.size(); ++i) positions.push_back(double(i) / double(colors.size() - 1));
      }
      segmentMap(name, FromColors(positions, colors));
    } else if (kind == "listed") {
      std::vector<Rgb> entries(256);
      for (Rgb& entry : entries) file >> entry[0] >> entry[1] >> entry[2];
      maps.push_back({name, [entries](int entry) { return entries.at(entry); }});
    } else if (kind == "function") {
      const auto& channels = functions.at(name);
      maps.push_back({name, [channels, position](int entry) {
                        const double x = position(entry);
                        return Rgb{channels[0](x), channels[1](x), channels[2](x)};
                      }});
    } else {
      ADD_FAILURE() << "unknown line: " << line;
    }
  }
  return maps;
}

TEST(SampledColorMaps, EveryStopIsThePublishedMapAtItsEntry) {
  const std::vector<PublishedMap> published = ReadPublishedMaps();
  // All catalogue maps but the three the application keeps as tables of its own.
  ASSERT_EQ(published.size(), kBuiltInColorMapCount - 3) << LUMIVEX_PUBLISHED_COLOR_MAPS;
  std::map<std::wstring, const PublishedMap*> byName;
  for (const PublishedMap& map : published) byName[std::wstring(map.name.begin(), map.name.end())] = &map;
  size_t checked = 0;
  for (uint32_t index = 0; index < kBuiltInColorMapCount; ++index) {
    const auto map = CreateColorMap(index);
    const auto found = byName.find(map->GetStringRepresentation());
    if (found == byName.end()) continue;
    const auto& stops = map->GetStops();
    ASSERT_EQ(stops.size(), 64u) << found->second->name;
    for (int k = 0; k < 64; ++k) {
      const int entry = 4 * k + k / 16;
      const Rgb expected = found->second->table(entry);
      const float got[3] = {stops[k].red, stops[k].green, stops[k].blue};
      for (int c = 0; c < 3; ++c) {
        // The stored float32 is within 6e-8 of the double value; 1e-6 also
        // covers the last bits of a different order of the same arithmetic,
        // and lies far below the distance between neighbouring entries.
        EXPECT_NEAR(got[c], std::clamp(expected[c], 0.0, 1.0), 1e-6)
            << found->second->name << " stop " << k << " (entry " << entry << ") channel " << c;
      }
    }
    ++checked;
  }
  EXPECT_EQ(checked, published.size());
}

}  // namespace
}  // namespace Lumivex
