#include "engine/LogText.h"

#include <ctime>
#include <cwchar>
#include <iomanip>
#include <sstream>

namespace Lumivex {

namespace {

// Floor division, so that times before 1970 land on the right second.
int64_t TicksToSeconds(int64_t ticks) {
  int64_t seconds = ticks / 10000000;
  if (ticks % 10000000 < 0) --seconds;
  return seconds;
}

const wchar_t* Mark(bool changed) { return changed ? L" (changed)" : L""; }

}  // namespace

std::wstring FormatLogTime(int64_t ticks) {
  const std::time_t seconds = static_cast<std::time_t>(TicksToSeconds(ticks));
  std::tm local{};
  if (!localtime_r(&seconds, &local)) return L"";
  wchar_t text[64];
  const size_t length = std::wcsftime(text, sizeof(text) / sizeof(text[0]), L"%Y-%m-%d %H:%M:%S", &local);
  return std::wstring(text, length);
}

std::wstring ComposeRunLogLine(const GlareParameters& glare, const BlobParameters& blob, const OutputParameters& output,
                               const Mantiuk06Parameters& mantiuk06, const std::wstring& colorMapName,
                               const RunDurations& durations) {
  std::wostringstream line;
  line.imbue(std::locale::classic());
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
