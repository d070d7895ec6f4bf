/*
 * Implements wait by sleeping the calling thread for the given milliseconds.
 */
#include "platform/concurrency/Wait.h"

#include <chrono>
#include <thread>

namespace concurrency {

void wait(unsigned int milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

}  // namespace concurrency
