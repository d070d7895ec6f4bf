// The checks a benchmark makes so that no figure times a failed operation.
// Each stops the benchmark with an error and returns false when its check
// fails; inside a timing loop the caller breaks out after it.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/d3d11/D3D11.h"
#include "platform/d3d11/Testing.h"

namespace benchcheck {

inline bool Succeeded(benchmark::State& state, HRESULT hr, const char* what) {
  if (SUCCEEDED(hr)) return true;
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
  state.SkipWithError((std::string(what) + " failed: " + code).c_str());
  return false;
}

// The first failure among calls made in a timed stretch, looked at once
// after it.
class Calls {
 public:
  void Note(HRESULT hr, const char* call) {
    if (FAILED(hr) && SUCCEEDED(first)) first = hr, failed = call;
  }
  bool Succeeded(benchmark::State& state) const { return benchcheck::Succeeded(state, first, failed); }

 private:
  HRESULT first = S_OK;
  const char* failed = "";
};

// The layer carried out every call since the last look: calls without an
// HRESULT that it refuses or drops leave only a message.
inline bool LayerCarriedOut(benchmark::State& state) {
  const std::vector<std::string> messages = d3d11test::TakeLayerMessages();
  if (messages.empty()) return true;
  state.SkipWithError(messages.front().c_str());
  return false;
}

inline bool DeviceWorked(benchmark::State& state, ID3D11Device* device) {
  return Succeeded(state, device->GetDeviceRemovedReason(), "the device") && LayerCarriedOut(state);
}

// The first line of a panel's log, from the offset `mark` on, that reports
// a failure; empty when none does. Runs, animations and pointer events catch
// their failures and only log them.
inline std::wstring LoggedFailure(const std::wstring& log, size_t mark) {
  // "occur" covers both spellings the log uses.
  static const wchar_t* const kMarkers[] = {L"An exception occur", L"An error occurred", L"Failed!", L"Device removed"};
  size_t first = std::wstring::npos;
  for (const wchar_t* marker : kMarkers) first = std::min(first, log.find(marker, std::min(mark, log.size())));
  if (first == std::wstring::npos) return {};
  const size_t begin = log.rfind(L'\n', first) + 1;  // 0 on the first line
  const size_t end = std::min(log.find(L'\n', first), log.size());
  return log.substr(begin, end - begin);
}

inline bool LogClean(benchmark::State& state, const std::wstring& log, size_t mark, const char* what) {
  const std::wstring line = LoggedFailure(log, mark);
  if (line.empty()) return true;
  state.SkipWithError((std::string(what) + ": " + std::string(line.begin(), line.end())).c_str());
  return false;
}

// A stage that ran leaves an image with some finite non-zero value in it; a
// stage that failed leaves the fresh (zero) target or non-finite values.
inline bool Wrote(benchmark::State& state, const std::vector<float>& texels, const char* what) {
  bool any = false;
  for (const float v : texels) {
    if (!std::isfinite(v)) {
      state.SkipWithError((std::string(what) + " holds a non-finite value").c_str());
      return false;
    }
    any = any || v != 0.0f;
  }
  if (any) return true;
  state.SkipWithError((std::string(what) + " is empty").c_str());
  return false;
}

}  // namespace benchcheck
