// The k-means of the light-source extraction, checked by its defining
// properties on seeded point clouds.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>
#include <stdexcept>
#include <vector>

#include "engine/lights/KMeans.h"

namespace Lumivex {
namespace {

std::vector<Point2> RandomPoints(size_t count, uint32_t seed) {
  std::mt19937 generator(seed);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  std::vector<Point2> points(count);
  for (Point2& p : points) p = {unit(generator), unit(generator)};
  return points;
}

double SquaredDistance(const Point2& a, const Point2& b) {
  const double dx = double{a.first} - b.first;
  const double dy = double{a.second} - b.second;
  return dx * dx + dy * dy;
}

// The fixed point Lloyd's steps end in: each point lies nearest its own mean,
// and each mean with points is their centroid.
void ExpectConverged(const std::vector<Point2>& points, const KMeansResult& result, uint32_t k) {
  ASSERT_EQ(result.means.size(), k);
  ASSERT_EQ(result.clusters.size(), points.size());
  std::vector<double> sumX(k), sumY(k);
  std::vector<size_t> counts(k);
  for (size_t i = 0; i < points.size(); ++i) {
    const uint32_t own = result.clusters[i];
    ASSERT_LT(own, k);
    for (uint32_t j = 0; j < k; ++j) {
      // The assignment is made in single precision; 1e-12 covers the
      // difference to this double-precision distance on the unit square.
      EXPECT_LE(SquaredDistance(points[i], result.means[own]), SquaredDistance(points[i], result.means[j]) + 1e-12)
          << "point " << i << " is nearer mean " << j;
    }
    sumX[own] += points[i].first;
    sumY[own] += points[i].second;
    ++counts[own];
  }
  for (uint32_t j = 0; j < k; ++j) {
    if (counts[j] == 0) continue;
    // The means are rounded to single precision: half an ulp of values below 1.
    EXPECT_NEAR(result.means[j].first, sumX[j] / counts[j], 6e-8) << "mean " << j;
    EXPECT_NEAR(result.means[j].second, sumY[j] / counts[j], 6e-8) << "mean " << j;
  }
}

TEST(KMeansTest, SeededRunsEndAtAFixedPointOfLloydsSteps) {
  for (uint32_t seed : {1u, 2u, 3u, 42u}) {
    SCOPED_TRACE(seed);
    const std::vector<Point2> points = RandomPoints(200, seed);
    const KMeansResult result = KMeansLloyd(points, 8, seed);
    ExpectConverged(points, result, 8);
    EXPECT_LT(result.iterations, 1000u);
    // Random points in the unit square leave no cluster empty.
    EXPECT_EQ(std::set<uint32_t>(result.clusters.begin(), result.clusters.end()).size(), 8u);
    // The same seed gives the same clustering.
    EXPECT_EQ(KMeansLloyd(points, 8, seed).clusters, result.clusters);
  }
}

TEST(KMeansTest, SeparatedGroupsAreFoundWhole) {
  // Three tight groups far apart: k-means++ seeds one mean in each.
  std::vector<Point2> points;
  const Point2 centres[3] = {{0.1f, 0.1f}, {0.9f, 0.2f}, {0.5f, 0.9f}};
  std::mt19937 generator(5);
  std::uniform_real_distribution<float> jitter(-0.01f, 0.01f);
  for (int i = 0; i < 30; ++i) {
    const Point2& c = centres[i % 3];
    points.emplace_back(c.first + jitter(generator), c.second + jitter(generator));
  }
  for (uint64_t seed = 0; seed < 20; ++seed) {
    const KMeansResult result = KMeansLloyd(points, 3, seed);
    ExpectConverged(points, result, 3);
    for (size_t i = 3; i < points.size(); ++i) EXPECT_EQ(result.clusters[i], result.clusters[i % 3]) << seed;
  }
}

TEST(KMeansTest, FewerDistinctPointsThanClustersLeaveAClusterEmpty) {
  // Nine points on three places: the seeding must repeat a place, and the
  // repeated mean loses every point to the lower index.
  std::vector<Point2> points;
  for (int i = 0; i < 9; ++i) points.emplace_back(0.25f * static_cast<float>(i % 3), 0.5f);
  const KMeansResult result = KMeansLloyd(points, 8, 9);
  ExpectConverged(points, result, 8);
  EXPECT_EQ(std::set<uint32_t>(result.clusters.begin(), result.clusters.end()).size(), 3u);
}

TEST(KMeansTest, RefusesTooFewPointsAndHonoursTheIterationCap) {
  const std::vector<Point2> points = RandomPoints(7, 1);
  EXPECT_THROW(KMeansLloyd(points, 8, 1), std::invalid_argument);
  EXPECT_THROW(KMeansLloyd(points, 0, 1), std::invalid_argument);
  EXPECT_EQ(KMeansLloyd(RandomPoints(500, 3), 8, 3, 1).iterations, 1u);
  // NaN coordinates never converge; the cap still ends the run.
  std::vector<Point2> broken = RandomPoints(20, 4);
  broken[3].first = std::nanf("");
  EXPECT_LE(KMeansLloyd(broken, 8, 4, 50).iterations, 50u);
}

TEST(KMeansTest, UnseededRunsDrawFreshSeeds) { EXPECT_NE(NondeterministicSeed(), NondeterministicSeed()); }

}  // namespace
}  // namespace Lumivex
