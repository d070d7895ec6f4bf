// The worker pool that runs the bodies of asynchronous operations. It grows
// while every worker is busy, so a body that waits (a timed wait, a lock) never
// holds back the others; idle workers end after a while.
#pragma once

#include <functional>

namespace Windows::Foundation {

// Queues `work` on a pool worker and returns at once. Exceptions that escape
// `work` are swallowed: operation bodies report theirs through the operation.
void RunOnWorkerPool(std::function<void()> work);

// True on the pool's workers.
bool IsWorkerPoolThread();

}  // namespace Windows::Foundation
