// An order between threads that a race detector cannot see for itself.
// oneTBB hands work between its threads inside libtbb, which is not built
// with ThreadSanitizer: the order its scheduler guarantees (what the caller
// wrote before a parallel call is seen by every job, every job has ended
// when the call returns) is invisible to it, and each plain access across
// that hand-off is reported as a race. These marks state that order on an
// address both sides know without reading shared memory first. Without the
// sanitizer they are empty.
#pragma once

#if defined(__SANITIZE_THREAD__)
#define LUMIVEX_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define LUMIVEX_THREAD_SANITIZER 1
#endif
#endif

#ifdef LUMIVEX_THREAD_SANITIZER
#include <sanitizer/tsan_interface.h>
#endif

namespace concurrency {

// What this thread did so far happens before whatever follows a later
// TakeHandOff of the same address, on any thread.
inline void GiveHandOff([[maybe_unused]] const void* address) noexcept {
#ifdef LUMIVEX_THREAD_SANITIZER
  __tsan_release(const_cast<void*>(address));
#endif
}

inline void TakeHandOff([[maybe_unused]] const void* address) noexcept {
#ifdef LUMIVEX_THREAD_SANITIZER
  __tsan_acquire(const_cast<void*>(address));
#endif
}

}  // namespace concurrency
