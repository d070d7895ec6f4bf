/*
 * Holds the process's time source behind an atomic pointer that starts at a static system clock.
 * GetClock reads that pointer, and ScopedClock swaps in another clock and puts the previous one
 * back when destroyed, so nested scopes must end in reverse order. The fake clock guards its time
 * and sleep record with a mutex, and advances by each sleep instead of waiting. FormatLocalTime
 * turns ticks into local wall-clock text.
 */
#include "platform/diagnostics/Clock.h"

#include <atomic>
#include <ctime>
#include <cwchar>
#include <thread>

namespace lumivex::diagnostics {
namespace {

SystemClock systemClock;
std::atomic<Clock*> currentClock{&systemClock};

// Division that rounds toward negative infinity, where C++ alone truncates toward zero. For
// example, FloorDiv(-1, 10'000'000) gives 0 - 1 = -1, so a tick just before the epoch lands in the
// second before it, not in second 0.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

int64_t SystemClock::NowTicks() {
  using Ticks = std::chrono::duration<int64_t, std::ratio<1, kTicksPerSecond>>;
  return std::chrono::duration_cast<Ticks>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void SystemClock::Sleep(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

int64_t FakeClock::NowTicks() {
  std::lock_guard lock(mutex_);
  return now_;
}

void FakeClock::Sleep(std::chrono::milliseconds duration) {
  std::lock_guard lock(mutex_);
  sleeps_.push_back(duration);
  now_ += duration.count() * kTicksPerMillisecond;
}

void FakeClock::SetTicks(int64_t ticks) {
  std::lock_guard lock(mutex_);
  now_ = ticks;
}

void FakeClock::AdvanceTicks(int64_t ticks) {
  std::lock_guard lock(mutex_);
  now_ += ticks;
}

std::vector<std::chrono::milliseconds> FakeClock::Sleeps() const {
  std::lock_guard lock(mutex_);
  return sleeps_;
}

Clock& GetClock() { return *currentClock.load(); }

ScopedClock::ScopedClock(Clock& clock) : previous_(currentClock.exchange(&clock)) {}

ScopedClock::~ScopedClock() { currentClock.store(previous_); }

std::wstring FormatLocalTime(int64_t ticks) {
  std::time_t seconds = static_cast<std::time_t>(FloorDiv(ticks, kTicksPerSecond));
  std::tm local{};
  if (!localtime_r(&seconds, &local)) return L"";
  wchar_t text[64];
  std::size_t length = std::wcsftime(text, sizeof text / sizeof text[0], L"%Y-%m-%d %H:%M:%S", &local);
  return std::wstring(text, length);
}

}  // namespace lumivex::diagnostics
