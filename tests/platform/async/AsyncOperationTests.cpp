/*
 * Tests the async operation layer. CreateAsync and CreateAsyncAction run a body on a worker
 * thread, while Completed handlers run on the UI-thread loop that the UiThreadTest fixture
 * installs on the main thread. That loop does nothing until the test pumps it with
 * ProcessEventsUntil or WaitFor, so each test waits that way before checking what the handlers
 * saw. A thrown exception ends an operation in the Error state with an HRESULT. Misuse, such as
 * reading results early or attaching a second Completed handler, throws HResultError with its own
 * code.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "AsyncTestSupport.h"

using namespace Windows::Foundation;
using namespace std::chrono_literals;

namespace {

// Progress payload; the tests read only step.
struct Progress {
  int step = 0;
  std::string status;
};

using OperationAsync = UiThreadTest;

TEST_F(OperationAsync, BodyRunsOnWorkerAndCompletionOnUiThread) {
  auto ui = std::this_thread::get_id();
  std::thread::id bodyThread;
  auto op = CreateAsync<int>([&] {
    bodyThread = std::this_thread::get_id();
    return 42;
  });
  std::thread::id handlerThread;
  AsyncStatus seen = AsyncStatus::Started;
  int result = 0;
  op.Completed([&](IAsyncOperation<int> done, AsyncStatus status) {
    handlerThread = std::this_thread::get_id();
    seen = status;
    result = done.GetResults();
  });
  // Completed runs on the UI thread, so the loop is pumped until the handler has recorded a final
  // status.
  ASSERT_TRUE(ProcessEventsUntil([&] { return seen != AsyncStatus::Started; }));
  EXPECT_NE(bodyThread, ui);
  EXPECT_EQ(handlerThread, ui);
  EXPECT_EQ(seen, AsyncStatus::Completed);
  EXPECT_EQ(result, 42);
  EXPECT_EQ(op.ErrorCode(), S_OK);
}

TEST_F(OperationAsync, ExceptionEndsWithErrorAndItsCode) {
  struct Case {
    std::function<void()> thrower;
    HRESULT expected;
  };
  // An HResultError keeps its code, bad_alloc gives E_OUTOFMEMORY, invalid_argument gives
  // E_INVALIDARG and out_of_range gives E_BOUNDS. Any other exception, even a thrown int, gives
  // E_FAIL.
  const std::vector<Case> cases = {
      {[] { throw HResultError(E_ACCESSDENIED, "denied"); }, E_ACCESSDENIED},
      {[] { throw std::bad_alloc(); }, E_OUTOFMEMORY},
      {[] { throw std::invalid_argument("x"); }, E_INVALIDARG},
      {[] { throw std::out_of_range("x"); }, E_BOUNDS},
      {[] { throw std::runtime_error("x"); }, E_FAIL},
      {[] { throw 7; }, E_FAIL},
  };
  for (const auto& c : cases) {
    // The body captures c by reference; the ASSERT wait below ends the operation before the loop
    // moves to the next case.
    auto op = CreateAsync<bool, Progress>([&](ProgressReporter<Progress>) -> bool {
      c.thrower();
      return true;
    });
    AsyncStatus seen = AsyncStatus::Started;
    op.Completed([&](auto, AsyncStatus status) { seen = status; });
    ASSERT_TRUE(ProcessEventsUntil([&] { return seen != AsyncStatus::Started; }));
    EXPECT_EQ(seen, AsyncStatus::Error);
    EXPECT_EQ(op.ErrorCode(), c.expected);
    EXPECT_TRUE(op.Error());
    // GetResults on a failed operation throws instead of returning a value.
    EXPECT_ANY_THROW(op.GetResults());
  }
}

TEST_F(OperationAsync, ActionCompletesAndRethrows) {
  std::atomic<bool> ran{false};
  auto ok = CreateAsyncAction([&] { ran = true; });
  auto bad = CreateAsyncAction([] { throw HResultError(E_ABORT, "stop"); });
  ASSERT_TRUE(WaitFor(ok));
  ASSERT_TRUE(WaitFor(bad));
  EXPECT_TRUE(ran);
  EXPECT_EQ(ok.Status(), AsyncStatus::Completed);
  EXPECT_NO_THROW(ok.GetResults());
  EXPECT_EQ(bad.Status(), AsyncStatus::Error);
  EXPECT_EQ(bad.ErrorCode(), E_ABORT);
  // GetResults rethrows the stored error as HResultError with the body's code.
  try {
    bad.GetResults();
    ADD_FAILURE() << "no exception";
  } catch (const HResultError& e) {
    EXPECT_EQ(e.Code(), E_ABORT);
  }
}

TEST_F(OperationAsync, ResultsWhileRunningAndSecondCompletedHandlerAreRefused) {
  std::promise<void> release;
  auto gate = release.get_future().share();
  // The body blocks on the shared future, which keeps the operation Started while both refusals
  // are checked.
  auto op = CreateAsync<int>([gate] {
    gate.wait();
    return 1;
  });
  try {
    op.GetResults();
    ADD_FAILURE() << "results of a running operation";
  } catch (const HResultError& e) {
    EXPECT_EQ(e.Code(), E_ILLEGAL_METHOD_CALL);
  }
  op.Completed([](auto, AsyncStatus) {});
  try {
    op.Completed([](auto, AsyncStatus) {});
    ADD_FAILURE() << "second handler accepted";
  } catch (const HResultError& e) {
    EXPECT_EQ(e.Code(), E_ILLEGAL_DELEGATE_ASSIGNMENT);
  }
  // The body is released before waiting, or WaitFor would never return.
  release.set_value();
  ASSERT_TRUE(WaitFor(op));
}

TEST_F(OperationAsync, HandlerAttachedAfterCompletionIsQueuedNotCalledInline) {
  auto op = IAsyncOperation<int>::FromResult(5);
  bool called = false;
  op.Completed([&](auto done, AsyncStatus status) {
    called = true;
    EXPECT_EQ(status, AsyncStatus::Completed);
    EXPECT_EQ(done.GetResults(), 5);
  });
  // Even on a finished operation the handler is queued on the dispatcher, so it has not run yet.
  EXPECT_FALSE(called);
  EXPECT_TRUE(ProcessEventsUntil([&] { return called; }));
}

TEST_F(OperationAsync, ProgressArrivesInOrderAlsoWhenReportedBeforeTheHandler) {
  std::promise<void> reported;
  auto op = CreateAsync<bool, Progress>([&](ProgressReporter<Progress> reporter) {
    for (int i = 0; i < 5; ++i) reporter.Report({i, "early"});
    reported.set_value();
    for (int i = 5; i < 200; ++i) reporter.Report({i, "late"});
    return true;
  });
  // The handler is attached only after the first five reports were made, so those must be kept and
  // delivered first, ahead of the 195 later ones.
  reported.get_future().wait();
  // The mutex guards steps between the handler and the reads at the end.
  std::mutex mutex;
  std::vector<int> steps;
  op.Progress([&](auto, const Progress& p) {
    std::lock_guard lock(mutex);
    steps.push_back(p.step);
  });
  ASSERT_TRUE(WaitFor(op));
  std::lock_guard lock(mutex);
  ASSERT_EQ(steps.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(steps[i], i);
}

// A worker that reports and completes while the UI thread is busy elsewhere
// must not wait for it: the body finishes, the deliveries queue up.
TEST_F(OperationAsync, WorkerNeverWaitsForTheUiThread) {
  std::promise<void> bodyDone;
  auto bodyFinished = bodyDone.get_future();
  auto op = CreateAsync<bool, Progress>([&](ProgressReporter<Progress> reporter) {
    for (int i = 0; i < 3; ++i) reporter.Report({i, "step"});
    bodyDone.set_value();
    return true;
  });
  int reports = 0;
  bool completed = false;
  op.Progress([&](auto, const Progress&) {
    // Queue the display on the UI thread, as the page does.
    dispatcher->RunAsync([&] { ++reports; });
  });
  op.Completed([&](auto, AsyncStatus) { completed = true; });
  // The UI thread does not run its loop until the operation has ended.
  bodyFinished.wait();
  while (op.Status() == AsyncStatus::Started) std::this_thread::sleep_for(1ms);
  // Status is already Completed while the completion and the three displays are still queued for
  // the loop.
  EXPECT_EQ(op.Status(), AsyncStatus::Completed);
  EXPECT_FALSE(completed);
  EXPECT_EQ(reports, 0);
  // Pumping the loop now delivers the completion and the three queued displays.
  ASSERT_TRUE(ProcessEventsUntil([&] { return completed && reports == 3; }));
}

// Bodies that wait for each other all need a worker at the same time.
TEST_F(OperationAsync, PoolGrowsForBodiesThatWait) {
  // Each of the 24 bodies blocks until all 24 have arrived, so all of them need a worker at once.
  constexpr int kBodies = 24;
  std::mutex mutex;
  std::condition_variable cv;
  int arrived = 0;
  std::vector<IAsyncOperation<bool>> ops;
  for (int i = 0; i < kBodies; ++i) {
    ops.push_back(CreateAsync<bool>([&] {
      std::unique_lock lock(mutex);
      ++arrived;
      cv.notify_all();
      // Without a new worker for each waiting body this never ends, and CTest's timeout fails the test.
      cv.wait(lock, [&] { return arrived == kBodies; });
      return true;
    }));
  }
  for (auto& op : ops) {
    ASSERT_TRUE(WaitFor(op));
    EXPECT_TRUE(op.GetResults());
  }
}

// AsyncOperationSource keeps its first outcome; a later exception or result is ignored.
TEST_F(OperationAsync, SourceKeepsTheFirstOutcome) {
  AsyncOperationSource<std::string> source;
  auto op = source.Operation();
  EXPECT_EQ(op.Status(), AsyncStatus::Started);
  // The lambda holds a copy of source, and completing through that copy completes op, so copies
  // share one state.
  std::thread([source] {
    source.SetResult("first");
    source.SetException(std::make_exception_ptr(std::runtime_error("late")));
    source.SetResult("second");
  }).join();
  // Status reads Completed right after join, with no loop pumped.
  EXPECT_EQ(op.Status(), AsyncStatus::Completed);
  EXPECT_EQ(op.GetResults(), "first");
}

}  // namespace
