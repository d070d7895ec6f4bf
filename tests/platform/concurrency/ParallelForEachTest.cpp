#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <numeric>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/concurrency/ParallelForEach.h"

namespace {

TEST(ParallelForEach, RunsEveryJobOnceAndReturnsAfterAll) {
  std::vector<int> values(1000);
  std::iota(values.begin(), values.end(), 0);
  std::vector<std::atomic<int>> runs(values.size());
  concurrency::parallel_for_each(values.begin(), values.end(), [&](int v) { runs[v].fetch_add(1); });
  for (size_t i = 0; i < runs.size(); ++i) ASSERT_EQ(runs[i].load(), 1) << "job " << i;
}

TEST(ParallelForEach, RunsJobsConcurrently) {
  // Two jobs that each wait for the other can only both finish when they run
  // at the same time. A sequential run never ends; CTest's timeout fails it,
  // where a bound of our own could fail a slow but concurrent run.
  std::mutex mutex;
  std::condition_variable arrived;
  int present = 0;
  std::vector<int> jobs = {0, 1};
  concurrency::parallel_for_each(jobs.begin(), jobs.end(), [&](int) {
    std::unique_lock lock(mutex);
    ++present;
    arrived.notify_all();
    arrived.wait(lock, [&] { return present == 2; });
  });
  EXPECT_EQ(present, 2);
}

// Two jobs that wait for each other run on two threads. The counter is
// relaxed, so that it orders nothing.
void MeetOnTwoThreads(std::vector<int>& jobs, const std::function<void(int)>& then) {
  std::atomic<int> present{0};
  concurrency::parallel_for_each(jobs.begin(), jobs.end(), [&](int i) {
    present.fetch_add(1, std::memory_order_relaxed);
    while (present.load(std::memory_order_relaxed) < 2) std::this_thread::yield();
    then(i);
  });
}

TEST(ParallelForEach, JobsSeeTheCallersPlainWritesAndTheCallerSeesTheirs) {
  // Only the call orders these plain values, and a race detector must see
  // that order too: a report fails the test there. The first call starts
  // oneTBB's threads, which would otherwise be ordered after the caller by
  // their creation.
  std::vector<int> jobs = {0, 1};
  MeetOnTwoThreads(jobs, [](int) {});
  std::vector<int> input = {3, 4};
  std::vector<int> output(input.size(), 0);
  MeetOnTwoThreads(jobs, [&](int i) { output[i] = 2 * input[i]; });
  EXPECT_EQ(output, (std::vector<int>{6, 8}));
}

TEST(ParallelForEach, SingleJobRunsOnTheCallingThread) {
  std::vector<int> jobs = {7};
  std::thread::id ranOn;
  concurrency::parallel_for_each(jobs.begin(), jobs.end(), [&](int) { ranOn = std::this_thread::get_id(); });
  EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST(ParallelForEach, EmptyRangeRunsNothing) {
  std::vector<int> jobs;
  bool ran = false;
  concurrency::parallel_for_each(jobs.begin(), jobs.end(), [&](int) { ran = true; });
  EXPECT_FALSE(ran);
}

TEST(ParallelForEach, FirstExceptionReachesTheCallerAfterRunningJobsEndAndLaterJobsAreCancelled) {
  constexpr int kJobs = 2000;
  std::vector<int> jobs(kJobs);
  std::iota(jobs.begin(), jobs.end(), 0);
  std::atomic<int> started{0};
  std::atomic<int> running{0};
  std::atomic<int> runningAtReturn{-1};
  try {
    concurrency::parallel_for_each(jobs.begin(), jobs.end(), [&](int) {
      const int order = started.fetch_add(1);
      if (order == 0) throw std::out_of_range("first");
      running.fetch_add(1);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      running.fetch_sub(1);
    });
    FAIL() << "the exception did not reach the caller";
  } catch (const std::out_of_range& error) {
    runningAtReturn = running.load();
    EXPECT_STREQ(error.what(), "first");  // the original exception, not a wrapper
  }
  EXPECT_EQ(runningAtReturn.load(), 0);
  EXPECT_LT(started.load(), kJobs);
}

}  // namespace
