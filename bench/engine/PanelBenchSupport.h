// What the panel benchmarks share: waiting for an operation, the resized
// sample photograph and a full set of parameter groups.
#pragma once

#include <QCoreApplication>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "model/ParameterViews.h"
#include "platform/async/AsyncOperation.h"

namespace benchsupport {

// Sleeps in the event loop between events, so the wait takes no core from
// the work it waits for; the timer bounds each sleep.
template <class Op>
auto Await(const Op& op) {
  QTimer wake;
  wake.start(5);
  while (op.Status() == Windows::Foundation::AsyncStatus::Started) {
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
  return op.GetResults();
}

inline double Milliseconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// "studio.hdr" resized by oiiotool into a folder of this process, made once
// per size; empty when oiiotool fails.
std::filesystem::path ResizedSample(const std::string& folderPrefix, int width, int height);

// The four groups with their defaults.
std::shared_ptr<Lumivex::ParametersView> DefaultParameters();

}  // namespace benchsupport
