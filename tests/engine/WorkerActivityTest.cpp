// The count of a panel's worker bodies: its destructor's wait ends only once
// the calls made when the last body ended have run too, for a page's idle
// call posts to the application, which the UI thread destroys once the panels
// are gone.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>

#include "PanelTestSupport.h"

namespace enginetest {
namespace {

// Whether the thread sleeps (in a wait, here): its state in /proc.
bool Sleeping(pid_t thread) {
  if (thread == 0) return false;
  std::ifstream stat("/proc/self/task/" + std::to_string(thread) + "/stat");
  const std::string line((std::istreambuf_iterator<char>(stat)), {});
  const size_t name = line.rfind(')');
  return name != std::string::npos && line.size() > name + 2 && line[name + 2] == 'S';
}

TEST(WorkerActivity, TheWaitForIdleEndsOnlyAfterTheIdleCalls) {
  TestPanel::Activity activity;
  std::shared_ptr<void> body = activity.Hold();
  std::atomic<pid_t> waiterThread{0};
  std::atomic<bool> waitEnded{false};
  bool endedDuringTheCall = true;
  std::thread waiter;
  activity.WhenIdle([&] {
    // Started once the count is zero. Its wait ends at once, or sleeps
    // until this call is over: no clock decides which.
    waiter = std::thread([&] {
      waiterThread = static_cast<pid_t>(::gettid());
      activity.WaitIdle();
      waitEnded = true;
    });
    while (!waitEnded && !Sleeping(waiterThread)) std::this_thread::yield();
    endedDuringTheCall = waitEnded;
  });
  body.reset();  // the last body ends here, and the call runs on this thread
  waiter.join();
  EXPECT_FALSE(endedDuringTheCall);
  EXPECT_TRUE(waitEnded);

  // A call registered while none runs is made at once, and the wait does not block.
  bool called = false;
  activity.WhenIdle([&] { called = true; });
  EXPECT_TRUE(called);
  activity.WaitIdle();
}

}  // namespace
}  // namespace enginetest
