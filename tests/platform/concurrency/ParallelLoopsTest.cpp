#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <numeric>
#include <thread>
#include <vector>

#include "platform/concurrency/ParallelLoops.h"

namespace {

using Indices = std::vector<size_t>;
using Blocks = tbb::blocked_range<size_t>;

// The body appends its block to the value it carries and the join appends
// the right value to the left: only a reduction that carries every value,
// visits every index once and joins in order gives the indices in order.
Indices CollectIndices(size_t begin, size_t end, size_t grain, std::atomic<size_t>& largestBlock) {
  return concurrency::parallel_reduce(
      Blocks(begin, end, grain), Indices{},
      [&](const Blocks& block, Indices carried) {
        size_t seen = largestBlock.load();
        while (block.size() > seen && !largestBlock.compare_exchange_weak(seen, block.size())) {
        }
        for (size_t i = block.begin(); i != block.end(); ++i) carried.push_back(i);
        return carried;
      },
      [](Indices left, const Indices& right) {
        left.insert(left.end(), right.begin(), right.end());
        return left;
      });
}

struct ReduceCase {
  const char* name;
  size_t begin, end, grain;
};

TEST(ParallelReduce, VisitsEveryIndexOnceInBlocksOfAtMostTheGrainAndJoinsInOrder) {
  const ReduceCase cases[] = {
      {"empty", 5, 5, 8},
      {"one index", 0, 1, 8},
      {"below one grain", 3, 10, 8},
      {"one whole grain", 0, 8, 8},
      {"one part and one index", 0, 4 * 8 + 1, 8},
      {"whole parts", 0, 3 * 4 * 8, 8},
      {"many parts, a short last block, not from zero", 17, 17 + 1000 * 64 + 13, 64},
      {"grain of one", 2, 103, 1},
  };
  for (const ReduceCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<size_t> largestBlock{0};
    const Indices got = CollectIndices(c.begin, c.end, c.grain, largestBlock);
    Indices expected(c.end - c.begin);
    std::iota(expected.begin(), expected.end(), c.begin);
    EXPECT_EQ(got, expected);
    EXPECT_LE(largestBlock.load(), c.grain);
  }
}

TEST(ParallelReduce, GivesTheSameFloatSumOnEveryRun) {
  // A float sum depends on how its parts are joined; a cut that followed the
  // threads' timing would give sums that differ in their last bits.
  std::vector<float> values(1 << 20);
  for (size_t i = 0; i < values.size(); ++i) values[i] = 1.0f / static_cast<float>(i + 1);
  const auto sum = [&] {
    return concurrency::parallel_reduce(
        Blocks(0, values.size(), 1000), 0.0f,
        [&](const Blocks& block, float s) {
          for (size_t i = block.begin(); i != block.end(); ++i) s += values[i];
          return s;
        },
        [](float a, float b) { return a + b; });
  };
  const float first = sum();
  for (int run = 0; run < 20; ++run) ASSERT_EQ(sum(), first) << "run " << run;
}

TEST(ParallelReduce, JobsSeeTheCallersPlainWritesAndTheJoinSeesTheirs) {
  // Two parts that wait for each other run on two threads; the counter is
  // relaxed, so only the call orders the plain values, for a race detector
  // too. The first call starts oneTBB's threads.
  constexpr size_t kGrain = 1;
  constexpr size_t kIndices = 2 * concurrency::kBlocksPerPart * kGrain;
  std::vector<int> input(kIndices);
  const auto run = [&] {
    std::atomic<int> present{0};
    return concurrency::parallel_reduce(
        Blocks(0, kIndices, kGrain), 0,
        [&](const Blocks& block, int carried) {
          if (block.begin() % concurrency::kBlocksPerPart == 0) {
            present.fetch_add(1, std::memory_order_relaxed);
            while (present.load(std::memory_order_relaxed) < 2) std::this_thread::yield();
          }
          for (size_t i = block.begin(); i != block.end(); ++i) carried += input[i];
          return carried;
        },
        [](int a, int b) { return a + b; });
  };
  (void)run();
  std::iota(input.begin(), input.end(), 1);
  EXPECT_EQ(run(), static_cast<int>(kIndices * (kIndices + 1) / 2));
}

}  // namespace
