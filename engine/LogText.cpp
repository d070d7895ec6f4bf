/*
 * Turns tick counts, user text and a run's parameters into log text. FormatLogTime floors ticks to
 * whole seconds before the C time conversion, EscapeControlCharacters keeps any text on one log
 * line, and ComposeRunLogLine builds the run's line in the classic locale, so its numbers use a
 * decimal point whatever the process's locale.
 */
#include "engine/LogText.h"

#include <ctime>
#include <cwchar>
#include <iomanip>
#include <sstream>

namespace Lumivex {

namespace {

// Floor division, so that times before 1970 land on the right second.
int64_t TicksToSeconds(int64_t ticks) {
  // Ten million ticks of 100 ns make a second. Division truncates toward zero, so a negative
  // remainder steps one second back: ticks -1 give 0 with remainder -1, hence second -1 rather
  // than 0.
  int64_t seconds = ticks / 10000000;
  if (ticks % 10000000 < 0) --seconds;
  return seconds;
}

const wchar_t* Mark(bool changed) { return changed ? L" (changed)" : L""; }

}  // namespace

std::wstring FormatLogTime(int64_t ticks) {
  const std::time_t seconds = static_cast<std::time_t>(TicksToSeconds(ticks));
  std::tm local{};
  // A time the platform cannot convert yields an empty string, as does a text too long for the
  // buffer, since wcsftime then returns 0.
  if (!localtime_r(&seconds, &local)) return L"";
  wchar_t text[64];
  const size_t length = std::wcsftime(text, sizeof(text) / sizeof(text[0]), L"%Y-%m-%d %H:%M:%S", &local);
  return std::wstring(text, length);
}

std::wstring EscapeControlCharacters(std::wstring_view text) {
  static constexpr wchar_t kHex[] = L"0123456789abcdef";
  std::wstring escaped;
  escaped.reserve(text.size());
  for (const wchar_t c : text) {
    const auto code = static_cast<uint32_t>(c);
    if (c == L'\n') {
      escaped += L"\\n";
    } else if (c == L'\r') {
      escaped += L"\\r";
    } else if (c == L'\t') {
      escaped += L"\\t";
    } else if (code < 0x20 || (code >= 0x7f && code < 0xa0)) {
      // Only codes below 0xa0 reach this branch, so the high nibble is at most 9 and two digits
      // suffice: U+0007 becomes \x07.
      escaped += {L'\\', L'x', kHex[code >> 4], kHex[code & 0xf]};
    } else if (code == 0x2028 || code == 0x2029) {
      escaped += {L'\\', L'u', L'2', L'0', L'2', kHex[code & 0xf]};
    } else {
      escaped += c;
    }
  }
  return escaped;
}

std::wstring ComposeRunLogLine(const GlareParameters& glare, const BlobParameters& blob, const OutputParameters& output,
                               const Mantiuk06Parameters& mantiuk06, const std::wstring& colorMapName,
                               const RunDurations& durations) {
  std::wostringstream line;
  line.imbue(std::locale::classic());
  // Every parameter and duration prints with two decimals, so a contrast factor of 0.4 reads 0.40.
  line << std::fixed << std::setprecision(2);
  line << L"Started computation. Parameters: ";
  line << L"Contrast factor = " << mantiuk06.contrastFactor << Mark(mantiuk06.contrastFactorChanged);
  line << L", Wavelengths = " << glare.wavelengthFrom << L" to " << glare.wavelengthTo << Mark(glare.wavelengthChanged);
  line << L", Blob threshold = " << blob.blobThreshold << Mark(blob.blobThresholdChanged);
  line << L", Light threshold = " << blob.lightThreshold << Mark(blob.lightThresholdChanged);
  line << L", Color map = " << colorMapName << Mark(output.selectedColorMapChanged);
  line << L", Glare intensity = " << output.glareIntensity << Mark(output.glareIntensityChanged);
  line << L". Computation took " << durations.computation << L" milli seconds.";
  line << L"Local TMO took " << durations.localToneMapping << L"ms; ";
  line << L"Global TMO took " << durations.globalToneMapping << L"ms;";
  line << L"Blob detction took " << durations.blobDetection << L"ms;";
  line << L"Glare took " << durations.glare << L"ms.";
  return line.str();
}

}  // namespace Lumivex
