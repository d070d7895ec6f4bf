// What the panel benchmarks share: waiting for an operation, telling whether
// it succeeded, the resized sample photograph and the page's parameters.
#pragma once

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTimer>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

#include "engine/HdrPanel.h"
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

// The process's peak resident memory so far (getrusage).
double PeakResidentBytes();

// Where the panel's log ends now; what operations add later is read from there.
size_t LogMark(const Lumivex::HdrPanel& panel);

// An operation that completed with `result` succeeded when the result is
// true, nothing the panel logged since `mark` reports a failure (a run
// catches its failures and logs them) and the layer carried out every call.
// Otherwise stops the benchmark with `what` and the logged line, and returns
// false.
bool Succeeded(benchmark::State& state, const Lumivex::HdrPanel& panel, size_t mark, bool result, const char* what);

// A photograph ("studio.hdr" of the samples unless named) resized by oiiotool
// into a folder of this process, made once per size; empty when oiiotool fails.
std::filesystem::path ResizedSample(const std::string& folderPrefix, int width, int height,
                                    const std::filesystem::path& source = {});

// Bytes of the textures an opened w x h image keeps: the image-size textures
// with their depth buffers, the source and the statistics' work textures.
double KeptTextureBytes(double w, double h);

// A panel benchmark program's main: Qt offscreen with its dispatcher, a private
// application-data folder, and the folder of resized samples removed at the end.
int RunPanelBenchmarks(int argc, char** argv, const std::string& folderPrefix);

// The four groups with the values the page starts with.
std::shared_ptr<Lumivex::ParametersView> DefaultParameters();
// The page's glare values (intensity 1, 380 to 770 nm, contrast 0.4) with the
// thresholds that find up to eight light sources, the glare shown on the output.
std::shared_ptr<Lumivex::ParametersView> LightSourceParameters();

}  // namespace benchsupport
