// A UI thread for the tests: the main thread's Qt loop as current dispatcher.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>

#include "platform/async/AsyncOperation.h"
#include "platform/async/QtDispatcher.h"

class UiThreadTest : public testing::Test {
 protected:
  // Runs the UI loop until `done`, with no wall-clock bound of its own: a
  // loaded machine is slow, not wrong, and CTest's per-test timeout ends a
  // test that truly hangs. Hides the library's bounded version in the tests.
  static bool ProcessEventsUntil(const std::function<bool()>& done) {
    return Windows::Foundation::ProcessEventsUntil(done, std::chrono::milliseconds::max());
  }
  template <class Op>
  static bool WaitFor(const Op& op) {
    return ProcessEventsUntil([&] { return op.Status() != Windows::Foundation::AsyncStatus::Started; });
  }

  std::shared_ptr<Windows::Foundation::QtDispatcher> dispatcher = std::make_shared<Windows::Foundation::QtDispatcher>();
  Windows::Foundation::ScopedCurrentDispatcher scope{dispatcher};
};
