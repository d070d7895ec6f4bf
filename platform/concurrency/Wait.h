// Blocks the calling thread for at least the given time.
#pragma once

namespace concurrency {

void wait(unsigned int milliseconds);

}  // namespace concurrency
