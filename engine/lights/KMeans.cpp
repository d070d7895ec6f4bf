/*
 * Clusters 2-D points with k-means++ seeding followed by Lloyd iterations, all driven by one
 * 64-bit Mersenne Twister seeded by the caller, so the same seed and points give the same result.
 * SeedMeans keeps each point's squared distance to its nearest chosen mean and updates it after
 * each pick. KMeansLloyd then alternates NearestMean assignment with centroid updates.
 */
#include "engine/lights/KMeans.h"

#include <limits>
#include <random>
#include <stdexcept>

namespace Lumivex {
namespace {

float SquaredDistance(const Point2& a, const Point2& b) {
  const float dx = a.first - b.first;
  const float dy = a.second - b.second;
  return dx * dx + dy * dy;
}

uint32_t NearestMean(const Point2& point, const std::vector<Point2>& means) {
  uint32_t best = 0;
  float bestDistance = std::numeric_limits<float>::infinity();
  for (uint32_t j = 0; j < means.size(); ++j) {
    const float d = SquaredDistance(point, means[j]);
    if (d < bestDistance) {
      bestDistance = d;
      best = j;
    }
  }
  return best;
}

std::vector<Point2> SeedMeans(const std::vector<Point2>& points, uint32_t k, std::mt19937_64& generator) {
  std::vector<Point2> means;
  means.reserve(k);
  // points is not empty here, because KMeansLloyd rejects fewer than k points and any k below 1.
  std::uniform_int_distribution<size_t> anyPoint(0, points.size() - 1);
  means.push_back(points[anyPoint(generator)]);
  std::vector<double> nearest(points.size());
  for (size_t i = 0; i < points.size(); ++i) nearest[i] = SquaredDistance(points[i], means[0]);
  while (means.size() < k) {
    double total = 0.0;
    for (double d : nearest) total += d;
    size_t chosen = 0;
    // A total of 0 means every point lies on a chosen mean, so the pick falls back to a uniform
    // draw.
    if (total > 0.0) {
      // The first point whose running sum passes the draw; never a point at
      // distance 0, since its share of the sum is empty.
      const double draw = std::uniform_real_distribution<double>(0.0, total)(generator);
      double sum = 0.0;
      // Example: with distances 0, 4, 1 and a draw of 4.5, point 0 is skipped, the sum reaches 4
      // at point 1 and 5 at point 2, so point 2 is chosen. If rounding lets no sum pass the draw,
      // the last point with a positive distance is kept.
      chosen = points.size();
      for (size_t i = 0; i < points.size(); ++i) {
        if (nearest[i] <= 0.0) continue;
        sum += nearest[i];
        chosen = i;
        if (sum > draw) break;
      }
    } else {
      chosen = anyPoint(generator);
    }
    means.push_back(points[chosen]);
    // Only the new mean can lower a point's nearest distance, so one pass keeps the array current.
    for (size_t i = 0; i < points.size(); ++i) {
      const double d = SquaredDistance(points[i], means.back());
      if (d < nearest[i]) nearest[i] = d;
    }
  }
  return means;
}

}  // namespace

uint64_t NondeterministicSeed() {
  std::random_device device;
  // Two 32-bit draws fill the high and low halves of the seed.
  return (static_cast<uint64_t>(device()) << 32) ^ device();
}

KMeansResult KMeansLloyd(const std::vector<Point2>& points, uint32_t k, uint64_t seed, uint32_t maxIterations) {
  if (k == 0 || points.size() < k) throw std::invalid_argument("k-means needs at least k points and k of at least 1");
  std::mt19937_64 generator(seed);
  KMeansResult result;
  result.means = SeedMeans(points, k, generator);
  result.clusters.assign(points.size(), 0);
  std::vector<double> sumX(k), sumY(k);
  std::vector<size_t> counts(k);
  while (result.iterations < maxIterations) {
    ++result.iterations;
    for (size_t i = 0; i < points.size(); ++i) result.clusters[i] = NearestMean(points[i], result.means);
    std::fill(sumX.begin(), sumX.end(), 0.0);
    std::fill(sumY.begin(), sumY.end(), 0.0);
    std::fill(counts.begin(), counts.end(), size_t{0});
    for (size_t i = 0; i < points.size(); ++i) {
      const uint32_t j = result.clusters[i];
      sumX[j] += points[i].first;
      sumY[j] += points[i].second;
      ++counts[j];
    }
    bool moved = false;
    for (uint32_t j = 0; j < k; ++j) {
      // An empty cluster keeps its old mean, which also avoids dividing by zero.
      if (counts[j] == 0) continue;
      const Point2 mean{static_cast<float>(sumX[j] / static_cast<double>(counts[j])),
                        static_cast<float>(sumY[j] / static_cast<double>(counts[j]))};
      // Means are compared exactly, so the loop stops only when every recomputed centroid equals
      // its old value, or when maxIterations is reached.
      if (mean != result.means[j]) {
        result.means[j] = mean;
        moved = true;
      }
    }
    if (!moved) break;
  }
  return result;
}

}  // namespace Lumivex
