// Light sources from the bright-pixel image, on the CPU: 8-connected
// components of the bright pixels, their pixel centres in normalised
// coordinates, merged into at most eight light sources by k-means, with a
// mask image and a luminance list per source, and two diagnostic CSV files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "engine/lights/KMeans.h"

namespace Lumivex {

inline constexpr uint32_t kMaxLightSources = 8;

using PointList = std::vector<Point2>;

// Labels (W x H) get 0 outside every component and k >= 1 inside component k,
// numbered in raster order of their first pixel. A value of exactly 0 is dark;
// everything else, NaN included, is bright. Neighbours are the eight around a
// pixel, never across an edge. Returns the number of components. Raises
// std::invalid_argument when a span is not W x H long.
uint32_t LabelConnectedComponents(uint32_t width, uint32_t height, std::span<const float> values,
                                  std::span<int32_t> labels);

// One list per label, in label order; within a list the pixel centres
// ((x + 0.5) / W, (y + 0.5) / H) in raster order.
void CollectComponentCoordinates(uint32_t width, uint32_t height, std::span<const int32_t> labels,
                                 std::vector<PointList>& lists);

// The pixel (column for the width, row for the height) that holds a
// normalised coordinate; 1.0 and above give the last one, NaN and negative
// values the first.
uint32_t PixelOfCoordinate(float coordinate, uint32_t size);

// The file texts: "x,y" per point, and one cluster index per point; CRLF line
// ends, default stream formatting of the numbers.
std::string ComponentListText(const std::vector<PointList>& components);
std::string ClusterIndexText(const std::vector<uint32_t>& clusters);

// Cluster indices (0 .. k - 1) for at least k points.
using Clustering = std::function<std::vector<uint32_t>(const std::vector<Point2>& points, uint32_t k)>;
// k-means seeded from `seed`.
Clustering KMeansClustering(uint64_t seed);

// The results kept by the panel, replaced at every extraction.
struct LightSourceOutputs {
  std::vector<PointList>& positions;
  std::vector<std::vector<float>>& luminances;
  std::vector<std::vector<float>>& maskImages;  // W x H x 4 floats each
  std::vector<bool>& glareEnabled;              // one flag per light source, all on
};

// image: W x H texels of four floats, rows top down (std::invalid_argument
// otherwise). Writes "cclist.csv" and "kmeans.csv" into dataFolder; returns
// the reason when they could not be written (the extraction still completes),
// else an empty string.
std::string ExtractLightSources(std::span<const float> image, uint32_t width, uint32_t height,
                                const std::filesystem::path& dataFolder, const Clustering& cluster,
                                const LightSourceOutputs& outputs);

}  // namespace Lumivex
