// The texts the panel writes into its log: time stamps and the one line a
// processing run leaves.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/ParameterGroups.h"

namespace Lumivex {

// Local time of ticks of 100 ns since 1970-01-01 UTC, whole seconds, as
// "%Y-%m-%d %H:%M:%S".
std::wstring FormatLogTime(int64_t ticks);

// `text` with every control character (C0, DEL, C1 and the line and paragraph
// separators) written as an escape: "\n", "\r", "\t", else "\x" and two hex
// digits, or "\u" and four. A name holding a line break so stays on its line.
std::wstring EscapeControlCharacters(std::wstring_view text);

// Durations of one run, in milliseconds.
struct RunDurations {
  double computation = 0.0;
  double localToneMapping = 0.0;
  double globalToneMapping = 0.0;
  double blobDetection = 0.0;
  double glare = 0.0;
};

// The parameters of a run, each marked " (changed)" when its flag was raised,
// and its durations. `colorMapName` is "none" without a map.
std::wstring ComposeRunLogLine(const GlareParameters& glare, const BlobParameters& blob, const OutputParameters& output,
                               const Mantiuk06Parameters& mantiuk06, const std::wstring& colorMapName,
                               const RunDurations& durations);

// Milliseconds between two tick counts.
inline double TicksToMilliseconds(int64_t start, int64_t end) { return static_cast<double>(end - start) / 10000.0; }

}  // namespace Lumivex
