/*
 * Tests the engine's log-text helpers. FormatLogTime turns a tick count of ten million per second,
 * where zero is 1970-01-01, into local wall-clock text and truncates to whole seconds.
 * ComposeRunLogLine builds the run summary from the four parameter groups, a colour-map name and
 * the stage durations, and marks each value whose changed flag is raised. EscapeControlCharacters
 * rewrites line-breaking characters as escapes. The time tests run in a fixture that pins TZ to
 * UTC and restores the earlier zone afterwards, so their expected strings do not depend on the
 * machine.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>

#include "engine/LogText.h"

namespace Lumivex {
namespace {

class LogTimeInUtc : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* zone = std::getenv("TZ");
    // Whether TZ existed is kept apart from its value, because an unset TZ has to be unset again
    // in TearDown rather than set to an empty string.
    if (zone) previous = zone;
    hadZone = zone != nullptr;
    setenv("TZ", "UTC", 1);
    // tzset makes the C library reread TZ. Without it, local-time conversion could keep using the
    // zone it read before.
    tzset();
  }
  void TearDown() override {
    if (hadZone)
      setenv("TZ", previous.c_str(), 1);
    else
      unsetenv("TZ");
    // Rereads the restored zone so that later tests see the caller's setting again.
    tzset();
  }
  std::string previous;
  bool hadZone = false;
};

TEST_F(LogTimeInUtc, FormatLogTimeShowsWholeSecondsOfTicks) {
  // Ten million ticks per second, so one tick is 100 ns.
  constexpr int64_t kTicksPerSecond = 10000000;
  // 2026-12-15 10:08:42 UTC.
  constexpr int64_t seconds = 1797329322;
  EXPECT_EQ(FormatLogTime(seconds * kTicksPerSecond), L"2026-12-15 10:08:42");
  // The last tick of the same second still prints that second. For example, seconds × 10^7 +
  // 9,999,999 shows the same text as seconds × 10^7, so the value is truncated rather than
  // rounded.
  EXPECT_EQ(FormatLogTime(seconds * kTicksPerSecond + kTicksPerSecond - 1), L"2026-12-15 10:08:42");
  EXPECT_EQ(FormatLogTime(0), L"1970-01-01 00:00:00");
  // Before 1970 the second still rounds down, not toward zero.
  EXPECT_EQ(FormatLogTime(-1), L"1969-12-31 23:59:59");
}

TEST_F(LogTimeInUtc, FormatLogTimeFollowsTheLocalZone) {
  // In POSIX TZ syntax "CET-1" is one hour east of UTC, so tick zero prints as 01:00:00.
  setenv("TZ", "CET-1", 1);
  tzset();
  EXPECT_EQ(FormatLogTime(0), L"1970-01-01 01:00:00");
}

// Bundles the four parameter groups that ComposeRunLogLine takes as separate arguments.
struct Groups {
  GlareParameters glare;
  BlobParameters blob;
  OutputParameters output;
  Mantiuk06Parameters mantiuk06;
};

// Gives fixed values to everything the line shows, and raises or lowers together the six changed
// flags the line reads. In the expected lines, 0.125 is printed as 0.12.
Groups SampleGroups(bool changed) {
  Groups g;
  g.mantiuk06.contrastFactor = 0.4f;
  g.glare.wavelengthFrom = 380.0f;
  g.glare.wavelengthTo = 770.0f;
  g.blob.blobThreshold = 0.125f;
  g.blob.lightThreshold = 0.9f;
  g.output.glareIntensity = 1.0f;
  for (bool* flag :
       {&g.mantiuk06.contrastFactorChanged, &g.glare.wavelengthChanged, &g.blob.blobThresholdChanged,
        &g.blob.lightThresholdChanged, &g.output.selectedColorMapChanged, &g.output.glareIntensityChanged}) {
    *flag = changed;
  }
  return g;
}

TEST(RunLogLine, EveryValueMarkedOnAFirstRun) {
  const Groups g = SampleGroups(true);
  // The durations are in milliseconds, in the order total, local TMO, global TMO, blob and glare.
  // As the expected text shows, 1234.5678 prints as 1234.57 and 0.004 as 0.00.
  const RunDurations durations{1234.5678, 10.0, 2.5, 0.004, 0.0};
  EXPECT_EQ(ComposeRunLogLine(g.glare, g.blob, g.output, g.mantiuk06, L"none", durations),
            L"Started computation. Parameters: Contrast factor = 0.40 (changed), Wavelengths = 380.00 to 770.00 "
            L"(changed), Blob threshold = 0.12 (changed), Light threshold = 0.90 (changed), Color map = none "
            L"(changed), Glare intensity = 1.00 (changed). Computation took 1234.57 milli seconds.Local TMO took "
            L"10.00ms; Global TMO took 2.50ms;Blob detction took 0.00ms;Glare took 0.00ms.");
}

TEST(RunLogLine, NoMarksWhenNothingChanged) {
  const Groups g = SampleGroups(false);
  EXPECT_EQ(ComposeRunLogLine(g.glare, g.blob, g.output, g.mantiuk06, L"viridis", RunDurations{}),
            L"Started computation. Parameters: Contrast factor = 0.40, Wavelengths = 380.00 to 770.00, Blob "
            L"threshold = 0.12, Light threshold = 0.90, Color map = viridis, Glare intensity = 1.00. Computation "
            L"took 0.00 milli seconds.Local TMO took 0.00ms; Global TMO took 0.00ms;Blob detction took 0.00ms;Glare "
            L"took 0.00ms.");
}

TEST(RunLogLine, EachMarkFollowsItsOwnFlag) {
  // The flags the line does not show (the group flags, gamma, reversal, stage)
  // stay raised from the groups' start.
  struct Case {
    const char* what;
    std::function<void(Groups&)> raise;
    const wchar_t* marked;  // the piece that carries the one mark
  };
  const Case cases[] = {
      {"contrast", [](Groups& g) { g.mantiuk06.contrastFactorChanged = true; }, L"Contrast factor = 0.40 (changed), "},
      {"wavelengths", [](Groups& g) { g.glare.wavelengthChanged = true; }, L"to 770.00 (changed), "},
      {"blob", [](Groups& g) { g.blob.blobThresholdChanged = true; }, L"Blob threshold = 0.12 (changed), "},
      {"light", [](Groups& g) { g.blob.lightThresholdChanged = true; }, L"Light threshold = 0.90 (changed), "},
      {"map", [](Groups& g) { g.output.selectedColorMapChanged = true; }, L"Color map = none (changed), "},
      {"intensity", [](Groups& g) { g.output.glareIntensityChanged = true; }, L"Glare intensity = 1.00 (changed). "},
  };
  for (const Case& c : cases) {
    Groups g = SampleGroups(false);
    c.raise(g);
    // Every other shown flag is lowered, so only the raised flag's value may carry the mark.
    const std::wstring line = ComposeRunLogLine(g.glare, g.blob, g.output, g.mantiuk06, L"none", RunDurations{});
    EXPECT_NE(line.find(c.marked), std::wstring::npos) << c.what;
    // The first and last positions of " (changed)" match, so the line holds exactly one mark. The
    // check before it already showed the mark is present.
    EXPECT_EQ(line.find(L" (changed)"), line.rfind(L" (changed)")) << c.what;
  }
  // 77,000,000 ticks at 10,000 ticks per millisecond gives 7700 ms.
  EXPECT_EQ(TicksToMilliseconds(0, 77000000), 7700.0);
}

TEST(LogNames, ControlCharactersAreWrittenAsEscapes) {
  struct Case {
    std::wstring text, logged;
  };
  // The NUL case needs an explicit length of 8, or the string would stop at the NUL. The last case
  // shows that an existing backslash followed by n is left as it is and not escaped again.
  const Case cases[] = {
      {L"plain name.hdr", L"plain name.hdr"},
      {L"a\nb.hdr", L"a\\nb.hdr"},
      {L"\r\t", L"\\r\\t"},
      {std::wstring(L"nul\0here", 8), L"nul\\x00here"},
      {L"\x1b[31m\x7f", L"\\x1b[31m\\x7f"},
      // C1 controls and the line and paragraph separators break lines too.
      {L"\x85\x9f\u2028\u2029", L"\\x85\\x9f\\u2028\\u2029"},
      // Printable text beyond them stays as it is.
      {L"\xa0\u00e9\u2027\u202a \\n", L"\xa0\u00e9\u2027\u202a \\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(EscapeControlCharacters(c.text), c.logged);
}

}  // namespace
}  // namespace Lumivex
