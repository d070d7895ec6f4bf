// parallel_for_each on oneTBB: one job per element, the calling thread taking
// part. After the first exception the jobs not yet started are cancelled and
// that exception is raised in the caller once the running jobs have ended.
#pragma once

// Qt defines `emit` as a keyword macro; oneTBB uses it as a member name.
#pragma push_macro("emit")
#undef emit
#include <oneapi/tbb/parallel_for_each.h>
#pragma pop_macro("emit")

#include <iterator>
#include <memory>
#include <type_traits>
#include <utility>

#include "platform/concurrency/HandOff.h"

namespace concurrency {

template <class Iterator, class Function>
void parallel_for_each(Iterator first, Iterator last, Function&& function) {
  static_assert(std::is_lvalue_reference_v<std::iter_reference_t<Iterator>>,
                "each job's element address marks its hand-off");
  const auto& body = function;
  const auto job = [&body](auto& element) {
    TakeHandOff(std::addressof(element));
    struct GiveOnEnd {
      const void* address;
      ~GiveOnEnd() { GiveHandOff(address); }
    } const jobGives{std::addressof(element)};
    body(element);
  };
  // Each element's address orders its job after the caller's writes (the
  // job object's too) and before the return, but no job after another.
  for (Iterator it = first; it != last; ++it) GiveHandOff(std::addressof(*it));
  struct TakeOnReturn {
    Iterator first, last;
    ~TakeOnReturn() {
      for (Iterator it = first; it != last; ++it) TakeHandOff(std::addressof(*it));
    }
  } const callerTakes{first, last};
  // oneTBB's copy of a class iterator is read by the library's inline
  // arithmetic on it, out of sight of the marks; a pointer's is its own.
  if constexpr (std::contiguous_iterator<Iterator>) {
    tbb::parallel_for_each(std::to_address(first), std::to_address(first) + (last - first), job);
  } else {
    tbb::parallel_for_each(first, last, job);
  }
}

}  // namespace concurrency
