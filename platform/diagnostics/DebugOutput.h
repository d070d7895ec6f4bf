// The debugger-output channel (OutputDebugString): developer messages that
// never reach the application's log. By default they go to standard error;
// a test can catch them.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>

void OutputDebugStringW(const wchar_t* message);
void OutputDebugStringA(const char* message);

namespace lumivex::diagnostics {

using DebugSink = std::function<void(std::wstring_view)>;

// Replaces the sink (null restores standard error) and returns the previous one.
DebugSink SetDebugSink(DebugSink sink);

// Collects every debug message written while it exists.
class DebugOutputCapture {
 public:
  DebugOutputCapture();
  ~DebugOutputCapture();
  DebugOutputCapture(const DebugOutputCapture&) = delete;
  DebugOutputCapture& operator=(const DebugOutputCapture&) = delete;

  std::wstring Text() const;

 private:
  mutable std::mutex mutex_;
  std::wstring text_;
  DebugSink previous_;
};

}  // namespace lumivex::diagnostics
