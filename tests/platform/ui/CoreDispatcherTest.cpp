/*
 * Tests the UI thread's CoreDispatcher. RunAsync queues a call instead of running it inline, even
 * on the UI thread, and queued calls run in the order posted once events are processed. A call
 * posted from a worker thread runs later on the UI thread without the worker waiting for it. An
 * exception from a queued call goes to the handler set by SetUnhandledExceptionHandler on the UI
 * thread, and later calls still run.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "UiTestApplication.h"
#include "platform/d3d11/ComBase.h"
#include "platform/ui/CoreDispatcher.h"

namespace {

class CoreDispatcherTest : public ::testing::Test {
 protected:
  void SetUp() override { uitest::EnsureApplication(); }
  ui::CoreDispatcher& dispatcher = *ui::CoreDispatcher::ForUiThread();
};

TEST_F(CoreDispatcherTest, QueuesEvenOnTheUiThreadAndRunsInOrder) {
  std::vector<int> order;
  dispatcher.RunAsync(ui::CoreDispatcherPriority::Normal, [&] { order.push_back(1); });
  dispatcher.RunAsync([&] { order.push_back(2); });
  EXPECT_TRUE(order.empty()) << "RunAsync ran the call inline";
  ASSERT_TRUE(uitest::ProcessEventsUntil([&] { return order.size() == 2; }));
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST_F(CoreDispatcherTest, CallsFromWorkersRunOnTheUiThreadWithoutWaitingForIt) {
  std::atomic<bool> ran{false};
  std::thread::id ranOn;
  // The worker ends before the UI thread processes anything, so RunAsync
  // cannot have waited for the call to run.
  std::thread([&] {
    dispatcher.RunAsync([&] {
      ranOn = std::this_thread::get_id();
      ran = true;
    });
  }).join();
  EXPECT_FALSE(ran.load());
  ASSERT_TRUE(uitest::ProcessEventsUntil([&] { return ran.load(); }));
  // The test's own thread is the UI thread, the one that processed the events.
  EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST_F(CoreDispatcherTest, ExceptionOfAQueuedCallGoesToTheUnhandledHandlerOnTheUiThread) {
  HRESULT seen = S_OK;
  std::thread::id seenOn;
  auto previous = ui::CoreDispatcher::SetUnhandledExceptionHandler([&](std::exception_ptr error) {
    seenOn = std::this_thread::get_id();
    try {
      std::rethrow_exception(error);
    } catch (const HResultError& e) {
      seen = e.Code();
    }
  });
  bool after = false;
  dispatcher.RunAsync([] { throw HResultError(E_ACCESSDENIED); });
  // Waiting for this later call shows that the throwing one has run and did not stop the queue.
  dispatcher.RunAsync([&] { after = true; });
  ASSERT_TRUE(uitest::ProcessEventsUntil([&] { return after; }));
  // Puts back the earlier handler, so later tests do not reach this one, which refers to this
  // test's locals.
  ui::CoreDispatcher::SetUnhandledExceptionHandler(previous);
  EXPECT_EQ(seen, E_ACCESSDENIED);
  EXPECT_EQ(seenOn, std::this_thread::get_id());
}

}  // namespace
