/*
 * Turns the bright-pixel image into point lists, luminances and masks for each light source.
 * ExtractLightSources computes luminance, labels the 8-connected non-zero regions and collects
 * each region's pixel centres as normalised coordinates. When there are more regions than
 * kMaxLightSources, it clusters all the points into that many groups instead. It writes the
 * component and cluster lists as CSV files, then rebuilds every output from the final groups. A
 * file failure is returned as text rather than raised, so the outputs are filled either way.
 */
#include "engine/lights/LightSourceExtraction.h"

#include <cmath>
#include <sstream>
#include <stdexcept>

#include "platform/storage/FileReplacement.h"

namespace Lumivex {
namespace {

// Views the string's characters as bytes without copying; the view is valid only while text lives.
std::span<const uint8_t> AsBytes(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

void RequireLength(size_t actual, uint64_t expected, const char* what) {
  if (actual != expected) throw std::invalid_argument(std::string(what) + " does not match the image size");
}

}  // namespace

uint32_t LabelConnectedComponents(uint32_t width, uint32_t height, std::span<const float> values,
                                  std::span<int32_t> labels) {
  // Computed in 64 bits, so the size checks compare against the true product even where a 32-bit
  // width times height would overflow.
  const uint64_t count = uint64_t{width} * height;
  RequireLength(values.size(), count, "the value array");
  RequireLength(labels.size(), count, "the label array");
  std::fill(labels.begin(), labels.end(), 0);
  // Zero pixels are marked too, so the scan or a flood examines each pixel only once.
  std::vector<uint8_t> visited(count, 0);
  std::vector<std::pair<int32_t, int32_t>> stack;
  const int32_t w = static_cast<int32_t>(width);
  const int32_t h = static_cast<int32_t>(height);
  // The order in which neighbours are pushed; the last pushed is flooded first.
  static constexpr int32_t kOffsets[8][2] = {{0, 1}, {-1, 1}, {1, 1}, {0, -1}, {-1, -1}, {1, -1}, {-1, 0}, {1, 0}};
  int32_t label = 1;
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      const size_t start = static_cast<size_t>(y) * width + static_cast<size_t>(x);
      if (visited[start]) continue;
      // Only an exact zero counts as background; any other value, negative or NaN included, starts
      // a component.
      if (values[start] == 0.0f) {
        visited[start] = 1;
        continue;
      }
      stack.emplace_back(x, y);
      while (!stack.empty()) {
        const auto [px, py] = stack.back();
        stack.pop_back();
        const size_t i = static_cast<size_t>(py) * width + static_cast<size_t>(px);
        // A pixel can be pushed more than once before it is popped, so the visit check is repeated
        // here.
        if (visited[i]) continue;
        visited[i] = 1;
        labels[i] = label;
        for (const auto& offset : kOffsets) {
          const int32_t nx = px + offset[0];
          const int32_t ny = py + offset[1];
          if (nx < 0 || nx >= w || ny < 0 || ny >= h) continue;
          const size_t j = static_cast<size_t>(ny) * width + static_cast<size_t>(nx);
          if (!visited[j] && values[j] != 0.0f) stack.emplace_back(nx, ny);
        }
      }
      // Labels run 1, 2, 3 in the raster order of each component's first pixel, so label - 1 is
      // the number of components.
      ++label;
    }
  }
  return static_cast<uint32_t>(label - 1);
}

void CollectComponentCoordinates(uint32_t width, uint32_t height, std::span<const int32_t> labels,
                                 std::vector<PointList>& lists) {
  RequireLength(labels.size(), uint64_t{width} * height, "the label array");
  // Pixel centres map into (0, 1): with width 4, x = 0 gives 0.125 and x = 3 gives 0.875.
  const float reciprocalWidth = 1.0f / static_cast<float>(width);
  const float reciprocalHeight = 1.0f / static_cast<float>(height);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const int32_t label = labels[size_t{y} * width + x];
      if (label < 1) continue;
      // Grows the array on demand so that list j - 1 gathers label j; lists already present are
      // appended to, not cleared.
      if (static_cast<size_t>(label) > lists.size()) lists.resize(static_cast<size_t>(label));
      lists[static_cast<size_t>(label) - 1].emplace_back((static_cast<float>(x) + 0.5f) * reciprocalWidth,
                                                         (static_cast<float>(y) + 0.5f) * reciprocalHeight);
    }
  }
}

// Reverses the centre mapping: 0.875 with size 4 gives 3.5, truncated to pixel 3. Anything below
// pixel 1 returns 0, and anything at or above size returns size - 1.
uint32_t PixelOfCoordinate(float coordinate, uint32_t size) {
  const float pixel = static_cast<float>(size) * coordinate;
  if (!(pixel >= 1.0f)) return 0;  // NaN too
  if (pixel >= static_cast<float>(size)) return size - 1;
  return std::min(static_cast<uint32_t>(pixel), size - 1);
}

std::string ComponentListText(const std::vector<PointList>& components) {
  std::ostringstream text;
  for (const PointList& list : components) {
    for (const Point2& point : list) text << point.first << ',' << point.second << "\r\n";
  }
  // Moving the stream out takes its buffer without copying it.
  return std::move(text).str();
}

std::string ClusterIndexText(const std::vector<uint32_t>& clusters) {
  std::ostringstream text;
  for (uint32_t index : clusters) text << index << "\r\n";
  return std::move(text).str();
}

Clustering KMeansClustering(uint64_t seed) {
  // Binds the seed, so every call with the same points gives the same clusters.
  return [seed](const std::vector<Point2>& points, uint32_t k) { return KMeansLloyd(points, k, seed).clusters; };
}

std::string ExtractLightSources(std::span<const float> image, uint32_t width, uint32_t height,
                                const std::filesystem::path& dataFolder, const Clustering& cluster,
                                const LightSourceOutputs& outputs) {
  const uint64_t count = uint64_t{width} * height;
  // Four floats per pixel; a size mismatch raises before any output is touched.
  RequireLength(image.size(), count * 4, "the bright-pixel image");
  std::vector<float> luminance(count);
  for (size_t i = 0; i < count; ++i) {
    const float* texel = &image[i * 4];
    luminance[i] = (0.7152f * texel[1] + 0.2126f * texel[0]) + 0.0722f * texel[2];
  }
  std::vector<int32_t> labels(count);
  const uint32_t components = LabelConnectedComponents(width, height, luminance, labels);

  std::vector<PointList>& positions = outputs.positions;
  positions.clear();
  outputs.luminances.clear();
  CollectComponentCoordinates(width, height, labels, positions);
  labels = {};

  // The component list is written in component order, before any regrouping by clustering.
  const std::string componentText = ComponentListText(positions);
  std::string clusterText;
  // At most kMaxLightSources components are kept as they are, and kmeans.csv is then written
  // empty.
  if (components > kMaxLightSources) {
    std::vector<Point2> points;
    for (const PointList& list : positions) points.insert(points.end(), list.begin(), list.end());
    const std::vector<uint32_t> clusters = cluster(points, kMaxLightSources);
    // The clustering comes from the caller, so its output is checked before it is used to index
    // positions.
    if (clusters.size() != points.size()) throw std::logic_error("the clustering left points without a cluster");
    for (uint32_t index : clusters) {
      if (index >= kMaxLightSources) throw std::logic_error("the clustering made a cluster index out of range");
    }
    clusterText = ClusterIndexText(clusters);
    // The component lists are replaced by one list per cluster, with points in their flattened
    // order.
    positions.assign(kMaxLightSources, {});
    for (size_t i = 0; i < points.size(); ++i) positions[clusters[i]].push_back(points[i]);
  }

  std::string failure;
  try {
    // An empty folder is reported in the same way as a failed write.
    if (dataFolder.empty()) throw std::runtime_error("no data folder for cclist.csv and kmeans.csv");
    // Each file is replaced whole or not at all: a reader never finds half of one.
    Windows::Storage::ReplaceFileWhole(dataFolder / "cclist.csv", AsBytes(componentText));
    Windows::Storage::ReplaceFileWhole(dataFolder / "kmeans.csv", AsBytes(clusterText));
  } catch (const std::exception& error) {
    failure = error.what();
  }

  // From here on, every output has one entry per final group, either a component or a cluster.
  const size_t sources = positions.size();
  outputs.maskImages.assign(sources, {});
  outputs.luminances.assign(sources, {});
  for (size_t j = 0; j < sources; ++j) {
    std::vector<float>& mask = outputs.maskImages[j];
    mask.assign(count * 4, 0.0f);
    std::vector<float>& values = outputs.luminances[j];
    values.reserve(positions[j].size());
    for (const Point2& point : positions[j]) {
      const size_t pixel =
          size_t{PixelOfCoordinate(point.second, height)} * width + PixelOfCoordinate(point.first, width);
      values.push_back(luminance[pixel]);
      // All four channels of each member pixel are set to 1; the rest of the mask stays 0.
      std::fill_n(mask.begin() + static_cast<std::ptrdiff_t>(pixel * 4), 4, 1.0f);
    }
  }
  // Glare is enabled for every source.
  outputs.glareEnabled.assign(sources, true);
  return failure;
}

}  // namespace Lumivex
