// A UI thread for the tests: the main thread's Qt loop as current dispatcher.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "platform/async/AsyncOperation.h"
#include "platform/async/QtDispatcher.h"

class UiThreadTest : public testing::Test {
 protected:
  template <class Op>
  static bool WaitFor(const Op& op) {
    return Windows::Foundation::ProcessEventsUntil(
        [&] { return op.Status() != Windows::Foundation::AsyncStatus::Started; });
  }

  std::shared_ptr<Windows::Foundation::QtDispatcher> dispatcher = std::make_shared<Windows::Foundation::QtDispatcher>();
  Windows::Foundation::ScopedCurrentDispatcher scope{dispatcher};
};
