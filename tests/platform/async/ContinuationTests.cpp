// Chains of continuations built on the UI thread, as the file chains are.
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "AsyncTestSupport.h"

using namespace Windows::Foundation;

namespace {

using Continuations = UiThreadTest;

// Each continuation runs on the UI thread. One that returns an operation is awaited, so the next
// step gets 30 rather than the operation.
TEST_F(Continuations, ChainRunsOnUiThreadAndAwaitsReturnedOperations) {
  auto ui = std::this_thread::get_id();
  std::vector<std::string> trace;
  auto chain = IAsyncOperation<std::optional<int>>::FromResult(3)
                   .Then([&](std::optional<int> picked) {
                     EXPECT_EQ(std::this_thread::get_id(), ui);
                     trace.push_back("copy");
                     // Work off the UI thread, like a file copy.
                     return CreateAsync<std::optional<int>>([picked] { return std::optional<int>(*picked * 10); });
                   })
                   .Then([&](std::optional<int> copy) {
                     EXPECT_EQ(std::this_thread::get_id(), ui);
                     trace.push_back("load " + std::to_string(*copy));
                     return copy ? S_OK : E_ACCESSDENIED;
                   })
                   .Then([&](HRESULT hr) {
                     EXPECT_EQ(std::this_thread::get_id(), ui);
                     trace.push_back("loaded");
                     return SUCCEEDED(hr);
                   });
  // The chain's type follows the last continuation's return type, bool.
  static_assert(std::is_same_v<decltype(chain), IAsyncOperation<bool>>);
  EXPECT_TRUE(trace.empty());  // nothing runs inline on the building thread
  ASSERT_TRUE(WaitFor(chain));
  EXPECT_TRUE(chain.GetResults());
  EXPECT_EQ(trace, (std::vector<std::string>{"copy", "load 30", "loaded"}));
}

// A failed body skips continuations that take a value but still reaches one that takes the
// antecedent operation, and that one's return becomes the chain's result.
TEST_F(Continuations, ErrorSkipsValueContinuationsAndReachesOperationContinuations) {
  bool skippedRan = false;
  HRESULT observed = S_OK;
  auto chain = CreateAsync<int>([]() -> int { throw HResultError(E_ACCESSDENIED, "no access"); })
                   .Then([&](int v) {
                     skippedRan = true;
                     return v;
                   })
                   .Then([&](IAsyncOperation<int> antecedent) {
                     observed = antecedent.ErrorCode();
                     return FAILED(observed) ? observed : S_OK;
                   });
  ASSERT_TRUE(WaitFor(chain));
  EXPECT_FALSE(skippedRan);
  EXPECT_EQ(observed, E_ACCESSDENIED);
  // The chain itself completes normally and carries E_ACCESSDENIED as its value.
  EXPECT_EQ(chain.GetResults(), E_ACCESSDENIED);
}

// A continuation that throws out_of_range ends its chain with E_BOUNDS; one that returns a failed
// action passes on that action's E_ABORT.
TEST_F(Continuations, ThrowingContinuationAndFailingInnerOperationEndTheChain) {
  auto thrown = IAsyncAction::FromResult().Then([]() -> int { throw std::out_of_range("level"); });
  auto inner = IAsyncOperation<int>::FromResult(1).Then(
      [](int) { return IAsyncAction::FromException(std::make_exception_ptr(HResultError(E_ABORT, "inner"))); });
  ASSERT_TRUE(WaitFor(thrown));
  ASSERT_TRUE(WaitFor(inner));
  EXPECT_EQ(thrown.Status(), AsyncStatus::Error);
  EXPECT_EQ(thrown.ErrorCode(), E_BOUNDS);
  EXPECT_EQ(inner.Status(), AsyncStatus::Error);
  EXPECT_EQ(inner.ErrorCode(), E_ABORT);
}

// Without a dispatcher on the attaching thread a continuation runs where the
// antecedent completes.
TEST(ContinuationsWithoutDispatcher, RunInlineOnTheCompletingThread) {
  // A plain TEST has no fixture, so no dispatcher is current on this thread.
  AsyncOperationSource<int> source;
  std::thread::id ran;
  auto next = source.Operation().Then([&](int v) {
    ran = std::this_thread::get_id();
    return v + 1;
  });
  std::thread completer([&] { source.SetResult(1); });
  auto completerId = completer.get_id();
  completer.join();
  EXPECT_EQ(ran, completerId);
  // The result is ready right after join, with no loop to pump.
  EXPECT_EQ(next.GetResults(), 2);
}

}  // namespace
