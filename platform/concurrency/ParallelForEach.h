// parallel_for_each on oneTBB: one job per element, the calling thread taking
// part. After the first exception the jobs not yet started are cancelled and
// that exception is raised in the caller once the running jobs have ended.
#pragma once

// Qt defines `emit` as a keyword macro; oneTBB uses it as a member name.
#pragma push_macro("emit")
#undef emit
#include <oneapi/tbb/parallel_for_each.h>
#pragma pop_macro("emit")

#include <utility>

namespace concurrency {

template <class Iterator, class Function>
void parallel_for_each(Iterator first, Iterator last, Function&& function) {
  tbb::parallel_for_each(first, last, std::forward<Function>(function));
}

}  // namespace concurrency
