/*
 * Checks concurrency::critical_section in three ways. First, scoped_lock serialises a
 * read-modify-write across eight threads. Second, a second lock by the owning thread throws
 * improper_lock, while try_lock by the owner or by another thread just returns false. Third,
 * unwinding through a scoped_lock frees the lock for another thread and clears the owner mark.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/concurrency/CriticalSection.h"

namespace {

TEST(CriticalSection, ExcludesOtherThreads) {
  concurrency::critical_section section;
  // A plain read-modify-write that loses updates unless the lock serialises it.
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        concurrency::critical_section::scoped_lock lock(section);
        // The read and the write are separate steps so that, without the lock, two threads can
        // read the same value and one increment is lost.
        const long seen = counter;
        counter = seen + 1;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Eight threads times 20000 increments make 160000, and any lost update leaves the count below
  // that.
  EXPECT_EQ(counter, 8 * 20000);
}

TEST(CriticalSection, TakingItTwiceOnOneThreadRaisesInsteadOfDeadlocking) {
  concurrency::critical_section section;
  concurrency::critical_section::scoped_lock lock(section);
  EXPECT_THROW(section.lock(), concurrency::improper_lock);
  // Unlike lock, try_lock by the owning thread reports failure instead of throwing.
  EXPECT_FALSE(section.try_lock());
  // Another thread is simply kept out.
  bool acquired = true;
  // The join happens before the check, so the thread's write to acquired is visible here.
  std::thread([&] { acquired = section.try_lock(); }).join();
  EXPECT_FALSE(acquired);
}

TEST(CriticalSection, ScopedLockReleasesWhenUnwinding) {
  concurrency::critical_section section;
  try {
    concurrency::critical_section::scoped_lock lock(section);
    throw std::runtime_error("stage failed");
  } catch (const std::runtime_error&) {
  }
  bool acquired = false;
  std::thread([&] {
    acquired = section.try_lock();
    // The section is unlocked only if it was taken, so the retake on this thread below tests the
    // owner mark alone.
    if (acquired) section.unlock();
  }).join();
  EXPECT_TRUE(acquired);
  // The owner mark was cleared too: this thread may take it again.
  EXPECT_NO_THROW(concurrency::critical_section::scoped_lock again(section));
}

}  // namespace
