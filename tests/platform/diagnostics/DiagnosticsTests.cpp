/*
 * Checks the diagnostics helpers: local-time formatting of tick counts, the system clock's ticks,
 * a fake clock installed for a scope whose sleeps advance it, and a debug-output capture that
 * restores the earlier sink. The local-time tests run with the process zone pinned to UTC, and the
 * caller's zone is put back afterwards.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "platform/diagnostics/Clock.h"
#include "platform/diagnostics/DebugOutput.h"

using namespace lumivex::diagnostics;
using namespace std::chrono_literals;

namespace {

class UtcZone : public testing::Test {
 protected:
  // tzset makes the C library reread TZ; without it, local-time conversion keeps the old zone.
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    if (tz) saved_ = tz;
    // Kept apart from saved_ so that an unset TZ ends up unset again rather than set to an empty
    // value.
    hadZone_ = tz != nullptr;
    setenv("TZ", "UTC", 1);
    tzset();
  }
  void TearDown() override {
    if (hadZone_)
      setenv("TZ", saved_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  std::string saved_;
  bool hadZone_ = false;
};

using LocalTime = UtcZone;

TEST_F(LocalTime, FormatsWholeSecondsOfTicksSince1970) {
  struct Case {
    int64_t ticks;
    const wchar_t* text;
  };
  // The -1 case goes down to the second before the epoch instead of toward zero.
  const std::vector<Case> cases = {
      {0, L"1970-01-01 00:00:00"},
      {kTicksPerSecond - 1, L"1970-01-01 00:00:00"},  // truncated, not rounded
      {1'700'000'000LL * kTicksPerSecond + 9'999'999, L"2023-11-14 22:13:20"},
      {-1, L"1969-12-31 23:59:59"},  // before 1970 the second below counts
  };
  for (const auto& c : cases) EXPECT_EQ(FormatLocalTime(c.ticks), c.text) << c.ticks;
}

TEST_F(LocalTime, UsesTheLocalZone) {
  // Five hours behind UTC, so tick 0 reads as 19:00 the day before; TearDown restores the zone.
  setenv("TZ", "EST5", 1);
  tzset();
  EXPECT_EQ(FormatLocalTime(0), L"1969-12-31 19:00:00");
}

TEST(Clock, SystemClockCountsHundredNanosecondTicksSince1970) {
  // time() truncates to whole seconds, so the bounds run from that second's start to the start of
  // the second after the later reading.
  int64_t before = static_cast<int64_t>(std::time(nullptr)) * kTicksPerSecond;
  int64_t now = NowTicks();
  int64_t after = (static_cast<int64_t>(std::time(nullptr)) + 1) * kTicksPerSecond;
  EXPECT_GE(now, before);
  EXPECT_LE(now, after);
}

TEST(Clock, FakeClockIsUsedWhileInstalledAndSleepsAdvanceIt) {
  FakeClock fake(1000);
  {
    ScopedClock scope(fake);
    EXPECT_EQ(NowTicks(), 1000);
    SleepFor(33ms);
    // A sleep on another thread advances the same fake clock: 33 + 400 = 433 ms in all.
    std::thread([] { SleepFor(400ms); }).join();
    EXPECT_EQ(NowTicks(), 1000 + 433 * kTicksPerMillisecond);
    fake.AdvanceTicks(5);
    EXPECT_EQ(NowTicks(), 1000 + 433 * kTicksPerMillisecond + 5);
  }
  EXPECT_EQ(fake.Sleeps(), (std::vector<std::chrono::milliseconds>{33ms, 400ms}));
  EXPECT_GT(NowTicks(), 1'600'000'000LL * kTicksPerSecond);  // the system clock again
}

TEST(DebugOutput, CaptureCollectsMessagesFromAnyThreadAndRestoresThePreviousSink) {
  std::wstring outer;
  SetDebugSink([&](std::wstring_view m) { outer.append(m); });
  {
    DebugOutputCapture capture;
    OutputDebugStringW(L"\nWarning: Not converged\n");
    std::thread([] { OutputDebugStringA("from a worker"); }).join();
    OutputDebugStringW(nullptr);
    EXPECT_EQ(capture.Text(), L"\nWarning: Not converged\nfrom a worker");
  }
  OutputDebugStringW(L"after");
  EXPECT_EQ(outer, L"after");
  SetDebugSink(nullptr);
}

}  // namespace
