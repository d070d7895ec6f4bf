// oneTBB's range loops, reduction, sort and task group, with the order their
// scheduler gives stated for a race detector (see HandOff.h). A job finds its
// marks without reading memory the caller wrote, so they belong to the call
// site (the body's type), not to the call: calls made at one site from two
// threads at once are ordered after both callers, a little more than oneTBB
// promises. Jobs of one call stay unordered among themselves.
#pragma once

// Qt defines `emit` as a keyword macro; oneTBB uses it as a member name.
#pragma push_macro("emit")
#undef emit
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/parallel_reduce.h>
#include <oneapi/tbb/parallel_sort.h>
#include <oneapi/tbb/task_group.h>
#pragma pop_macro("emit")

#include <algorithm>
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

// A join reads what other jobs returned, so it is a job that also takes what
// they gave back.
template <class Range, class Value, class Body, class Join>
Value parallel_reduce(const Range& range, const Value& identity, const Body& body, const Join& join) {
  const auto job = [&body](const Range& block, Value partial) {
    const detail::JobScope<Body> scope;
    return body(block, std::move(partial));
  };
  const auto joinJob = [&join](const Value& a, const Value& b) {
    TakeHandOff(&detail::SiteMarks<Body>::toCaller);
    const detail::JobScope<Body> scope;
    return join(a, b);
  };
  const detail::CallScope<Body> call;
  return tbb::parallel_reduce(range, identity, job, joinJob);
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
