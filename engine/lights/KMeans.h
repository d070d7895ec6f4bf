// A small k-means for two-dimensional points: k-means++ seeding, then Lloyd
// steps until the means stop changing.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace Lumivex {

using Point2 = std::pair<float, float>;

struct KMeansResult {
  std::vector<Point2> means;       // k entries
  std::vector<uint32_t> clusters;  // one index 0 .. k - 1 per point
  uint32_t iterations = 0;         // Lloyd steps taken
};

// A seed from the system's nondeterministic source.
uint64_t NondeterministicSeed();

// Seeding picks the first mean uniformly, each further one with probability
// proportional to the squared distance to the nearest mean chosen so far
// (uniformly when every point lies on a chosen mean). Each Lloyd step assigns
// every point to its nearest mean (the lowest index on a tie) and moves each
// mean to the centroid of its points; a mean that receives no point stays
// where it is. The steps end when no mean moved, or after maxIterations.
// Raises std::invalid_argument for k of 0 or fewer points than k.
KMeansResult KMeansLloyd(const std::vector<Point2>& points, uint32_t k, uint64_t seed, uint32_t maxIterations = 1000);

}  // namespace Lumivex
