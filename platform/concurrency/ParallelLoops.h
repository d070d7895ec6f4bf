// oneTBB's range loops, sort and task group, and a reduction on its loop, with
// the order their scheduler gives stated for a race detector (see HandOff.h).
// A job finds its marks without reading memory the caller wrote, so they
// belong to the call site (the body's type), not to the call: calls made at
// one site from two threads at once are ordered after both callers, a little
// more than oneTBB promises. Jobs of one call stay unordered among themselves.
#pragma once

// Qt defines `emit` as a keyword macro; oneTBB uses it as a member name.
#pragma push_macro("emit")
#undef emit
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/parallel_sort.h>
#include <oneapi/tbb/task_group.h>
#pragma pop_macro("emit")

#include <algorithm>
#include <cstddef>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/concurrency/HandOff.h"

namespace concurrency {

namespace detail {

template <class Site>
struct SiteMarks {
  static inline char toJobs = 0;
  static inline char toCaller = 0;
};

template <class Site>
struct JobScope {
  JobScope() { TakeHandOff(&SiteMarks<Site>::toJobs); }
  ~JobScope() { GiveHandOff(&SiteMarks<Site>::toCaller); }
  JobScope(const JobScope&) = delete;
  JobScope& operator=(const JobScope&) = delete;
};

template <class Site>
struct CallScope {
  CallScope() { GiveHandOff(&SiteMarks<Site>::toJobs); }
  ~CallScope() { TakeHandOff(&SiteMarks<Site>::toCaller); }
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;
};

}  // namespace detail

template <class Range, class Body>
void parallel_for(const Range& range, const Body& body) {
  const auto job = [&body](const Range& block) {
    const detail::JobScope<Body> scope;
    body(block);
  };
  const detail::CallScope<Body> call;
  tbb::parallel_for(range, job);
}

// A reduction over a range cut into blocks of its grain, kBlocksPerPart
// consecutive blocks a part: the body carries its value across the blocks of
// a part, one job a part, and the caller joins the parts' values from left to
// right. The cut depends on the range alone, so the value does not change
// with the threads or their timing, and no reduction tree node of oneTBB's is
// built on one thread and read on another, which the race detector cannot
// see ordered. Several blocks a part keep the values held and joined few.
inline constexpr size_t kBlocksPerPart = 4;

template <class Index, class Value, class Body, class Join>
Value parallel_reduce(const tbb::blocked_range<Index>& range, const Value& identity, const Body& body,
                      const Join& join) {
  const size_t grain = range.grainsize();
  const size_t blocks = (range.size() + grain - 1) / grain;
  const size_t parts = (blocks + kBlocksPerPart - 1) / kBlocksPerPart;
  if (parts == 0) return identity;
  std::vector<Value> values(parts, identity);
  // Qualified: the range's namespace would otherwise bring in oneTBB's
  // parallel_for, whose constraints make it preferred, and the jobs unmarked.
  concurrency::parallel_for(tbb::blocked_range<size_t>(0, parts, 1), [&](const tbb::blocked_range<size_t>& job) {
    for (size_t part = job.begin(); part != job.end(); ++part) {
      Value value = identity;
      const size_t last = std::min(blocks, (part + 1) * kBlocksPerPart);
      for (size_t block = part * kBlocksPerPart; block != last; ++block) {
        const Index begin = range.begin() + static_cast<Index>(block * grain);
        const Index end = block + 1 == blocks ? range.end() : begin + static_cast<Index>(grain);
        value = body(tbb::blocked_range<Index>(begin, end, grain), std::move(value));
      }
      values[part] = std::move(value);
    }
  });
  Value result = std::move(values[0]);
  for (size_t part = 1; part != parts; ++part) result = join(std::move(result), values[part]);
  return result;
}

// Sorts with oneTBB; under the race detector on the calling thread instead,
// since its jobs compare and swap the caller's elements with no code of ours
// to mark their start and end.
template <class Iterator>
void parallel_sort(Iterator first, Iterator last) {
#ifdef LUMIVEX_THREAD_SANITIZER
  std::sort(first, last);
#else
  tbb::parallel_sort(first, last);
#endif
}

// tbb::task_group whose tasks are ordered after the caller's run and before
// its wait.
class task_group {
 public:
  template <class Function>
  void run(Function&& function) {
    using Site = std::decay_t<Function>;
    GiveHandOff(&detail::SiteMarks<Site>::toJobs);
    // The wait cannot name the function's type; it keeps how to take its mark.
    waitTakes.push_back([] { TakeHandOff(&detail::SiteMarks<Site>::toCaller); });
    group.run([function = std::forward<Function>(function)] {
      const detail::JobScope<Site> scope;
      function();
    });
  }
  void wait() {
    group.wait();
    for (void (*take)() : waitTakes) take();
  }

 private:
  tbb::task_group group;
  std::vector<void (*)()> waitTakes;
};

}  // namespace concurrency
