// The time source of the log and of the timed waits: ticks of 100 ns since
// 1970-01-01 00:00 UTC, and a sleep. Tests install a fake to control both.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace lumivex::diagnostics {

constexpr int64_t kTicksPerSecond = 10'000'000;
constexpr int64_t kTicksPerMillisecond = 10'000;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual int64_t NowTicks() = 0;
  virtual void Sleep(std::chrono::milliseconds duration) = 0;
};

// The system clock and a real sleep.
class SystemClock : public Clock {
 public:
  int64_t NowTicks() override;
  void Sleep(std::chrono::milliseconds duration) override;
};

// Time that moves only when set or slept: a sleep returns at once and advances
// the time by its duration. Thread-safe.
class FakeClock : public Clock {
 public:
  explicit FakeClock(int64_t startTicks = 0) : now_(startTicks) {}
  int64_t NowTicks() override;
  void Sleep(std::chrono::milliseconds duration) override;
  void SetTicks(int64_t ticks);
  void AdvanceTicks(int64_t ticks);
  std::vector<std::chrono::milliseconds> Sleeps() const;

 private:
  mutable std::mutex mutex_;
  int64_t now_;
  std::vector<std::chrono::milliseconds> sleeps_;
};

// The process's clock (the system clock unless a test has installed another).
Clock& GetClock();
inline int64_t NowTicks() { return GetClock().NowTicks(); }
inline void SleepFor(std::chrono::milliseconds duration) { GetClock().Sleep(duration); }

// Installs `clock` for one scope; `clock` must outlive it.
class ScopedClock {
 public:
  explicit ScopedClock(Clock& clock);
  ~ScopedClock();
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

 private:
  Clock* previous_;
};

// Local time of `ticks` in whole seconds, formatted "%Y-%m-%d %H:%M:%S".
std::wstring FormatLocalTime(int64_t ticks);

}  // namespace lumivex::diagnostics
