/*
 * Keeps each thread's dispatcher in a thread_local, so setting it on one thread leaves other
 * threads unchanged.
 */
#include "platform/async/Dispatcher.h"

namespace Windows::Foundation {
namespace {
thread_local std::shared_ptr<IDispatcher> currentDispatcher;
}

std::shared_ptr<IDispatcher> CurrentDispatcher() { return currentDispatcher; }

void SetCurrentDispatcher(std::shared_ptr<IDispatcher> dispatcher) { currentDispatcher = std::move(dispatcher); }

}  // namespace Windows::Foundation
