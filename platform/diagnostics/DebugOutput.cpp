/*
 * Routes debugger output to a replaceable sink, or to standard error as UTF-8 when none is set.
 * Write copies the sink out under the mutex and calls the copy unlocked, so a sink may call
 * SetDebugSink itself without deadlocking. DebugOutputCapture installs a sink that appends to its
 * own text, and restores the previous sink when destroyed.
 */
#include "platform/diagnostics/DebugOutput.h"

#include <cstdio>
#include <filesystem>

namespace lumivex::diagnostics {
namespace {

std::mutex sinkMutex;
DebugSink sink;

void Write(std::wstring_view message) {
  DebugSink current;
  {
    std::lock_guard lock(sinkMutex);
    current = sink;
  }
  if (current) {
    current(message);
    return;
  }
  // Standard error takes bytes: UTF-8, as paths are converted.
  std::string bytes = std::filesystem::path(std::wstring(message)).string();
  std::fwrite(bytes.data(), 1, bytes.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

DebugSink SetDebugSink(DebugSink replacement) {
  std::lock_guard lock(sinkMutex);
  std::swap(sink, replacement);
  return replacement;
}

DebugOutputCapture::DebugOutputCapture() {
  previous_ = SetDebugSink([this](std::wstring_view message) {
    std::lock_guard lock(mutex_);
    text_.append(message);
  });
}

DebugOutputCapture::~DebugOutputCapture() { SetDebugSink(std::move(previous_)); }

std::wstring DebugOutputCapture::Text() const {
  std::lock_guard lock(mutex_);
  return text_;
}

}  // namespace lumivex::diagnostics

void OutputDebugStringW(const wchar_t* message) {
  if (message) lumivex::diagnostics::Write(message);
}

void OutputDebugStringA(const char* message) {
  if (message) lumivex::diagnostics::Write(std::filesystem::path(message).wstring());
}
