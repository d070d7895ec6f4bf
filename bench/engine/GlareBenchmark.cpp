// The glare stage on the sample photograph resized to 1024 x 512 and
// 2048 x 1024: a whole first run and a glare-intensity-only run, the stage's
// parts (filter, convolution, composite) on their own, one 2-D FFT of the
// filter's and of the convolution's size, all in units of one full-image Copy
// pass measured in the same process.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QApplication>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "PanelBenchSupport.h"
#include "bench/BenchChecks.h"
#include "engine/HdrPanel.h"
#include "platform/async/QtDispatcher.h"
#include "platform/storage/ApplicationData.h"

namespace {

using namespace Lumivex;
using namespace benchsupport;
using Clock = std::chrono::steady_clock;

class BenchPanel : public HdrPanel {
 public:
  using HdrPanel::apertureTexture;
  using HdrPanel::brightPixelsTexture;
  using HdrPanel::changes;
  using HdrPanel::context;
  using HdrPanel::convolvedGlareTexture;
  using HdrPanel::ConvolveGlare;
  using HdrPanel::CreateGlareFilter;
  using HdrPanel::criticalSection;
  using HdrPanel::device;
  using HdrPanel::fft;
  using HdrPanel::glareTexture;
  using HdrPanel::imageDetails;
  using HdrPanel::inputTexture;
  using HdrPanel::outputTexture;
  using HdrPanel::scratchTexture;
  using HdrPanel::SimulateGlare;
  using HdrPanel::textureOperations;
  using HdrPanel::toneMappedTexture;

  // Waits for the device to finish everything queued so far.
  void Finish() {
    auto levels = textureOperations.CreateReductionPyramid(device.Get(), 2, 2, DXGI_FORMAT_R32G32B32A32_FLOAT);
    textureOperations.ReadBackTexture(device.Get(), context.Get(), levels[0]);
  }
};

std::shared_ptr<ParametersView> Parameters(float intensity) {
  auto p = DefaultParameters();
  p->Output()->GlareIntensity(intensity);
  p->Blob()->BlobThreshold(0.1f);
  p->Blob()->LightThreshold(0.9f);
  return p;
}

// One forward 2-D FFT (rows, then columns) of a w x h pair, buffers made beforehand.
double FftMilliseconds(BenchPanel& panel, uint32_t w, uint32_t h) {
  panel.fft.Resize(panel.device.Get(), panel.context.Get(), static_cast<int32_t>(w), static_cast<int32_t>(h));
  panel.Finish();
  const auto t0 = Clock::now();
  panel.fft.Run(0, 0);
  panel.fft.Run(1, 0);
  panel.Finish();
  const double ms = Milliseconds(Clock::now() - t0);
  panel.fft.Release();
  return ms;
}

void GlareStage(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const int height = width / 2;
  const std::filesystem::path sample = ResizedSample("lumivex-glare-bench-", width, height);
  if (sample.empty()) {
    state.SkipWithError("oiiotool could not resize the sample");
    return;
  }
  for (auto _ : state) {
    BenchPanel panel;
    const size_t mark = LogMark(panel);
    Await(panel.InitializeAsync());
    if (!Succeeded(state, panel, mark, Await(panel.LoadImageFileAsync(Windows::Storage::StorageFile(sample))),
                   "open")) {
      break;
    }
    const auto r0 = Clock::now();
    const bool first = Await(panel.ProcessAsync(Parameters(1.0f)));
    const auto r1 = Clock::now();
    const bool second = Await(panel.ProcessAsync(Parameters(2.0f)));  // glare intensity alone changed
    const auto r2 = Clock::now();
    if (!Succeeded(state, panel, mark, first, "the first run") ||
        !Succeeded(state, panel, mark, second, "the intensity run")) {
      break;
    }

    concurrency::critical_section::scoped_lock lock(panel.criticalSection);
    const GlareSizes sizes = ComputeGlareSizes(panel.imageDetails.width, panel.imageDetails.height);
    ProgressReporter reporter([](const UpdateProgress&) {});
    UpdateProgress progress;
    panel.Finish();
    const auto s0 = Clock::now();
    panel.CreateGlareFilter(reporter, progress, sizes, panel.glareTexture, panel.apertureTexture);
    panel.Finish();
    const auto s1 = Clock::now();
    // The first convolution after a rebuild transforms the filter as well;
    // the second reuses its spectrum, as the next light source does.
    panel.ConvolveGlare(reporter, progress, sizes, panel.glareTexture, panel.convolvedGlareTexture,
                        panel.brightPixelsTexture);
    panel.Finish();
    const auto s2 = Clock::now();
    panel.ConvolveGlare(reporter, progress, sizes, panel.glareTexture, panel.convolvedGlareTexture,
                        panel.brightPixelsTexture);
    panel.Finish();
    const auto s3 = Clock::now();
    benchcheck::Calls calls;
    calls.Note(
        panel.textureOperations.LinearCombination(panel.context.Get(), panel.outputTexture, panel.toneMappedTexture,
                                                  glm::vec3(1.0f), panel.convolvedGlareTexture, glm::vec3(2.0f)),
        "the composite");
    panel.Finish();
    const auto s4 = Clock::now();

    constexpr int kCopies = 8;
    const auto c0 = Clock::now();
    for (int i = 0; i < kCopies; ++i) {
      calls.Note(panel.textureOperations.Copy(panel.context.Get(), panel.scratchTexture, panel.inputTexture), "Copy");
    }
    panel.Finish();
    const double copy = Milliseconds(Clock::now() - c0) / kCopies;
    const double fftFilter = FftMilliseconds(panel, sizes.apertureSide, sizes.apertureSide);
    const double fftConvolution = FftMilliseconds(panel, sizes.convolutionWidth, sizes.convolutionHeight);
    // The stage's parts report failures only through the device and the layer.
    if (!calls.Succeeded(state) || !benchcheck::DeviceWorked(state, panel.device.Get()) ||
        !benchcheck::Wrote(state,
                           panel.textureOperations.ReadBackTexture(panel.device.Get(), panel.context.Get(),
                                                                   panel.convolvedGlareTexture),
                           "the convolved glare")) {
      break;
    }

    auto report = [&](const char* name, double ms) {
      state.counters[std::string(name) + "_ms"] = ms;
      state.counters[std::string(name) + "_copies"] = ms / copy;
    };
    report("first_run", Milliseconds(r1 - r0));
    report("intensity_run", Milliseconds(r2 - r1));
    report("filter", Milliseconds(s1 - s0));
    report("convolution_with_filter_fft", Milliseconds(s2 - s1));
    report("convolution_shared_spectrum", Milliseconds(s3 - s2));
    report("composite", Milliseconds(s4 - s3));
    report("fft_filter_size", fftFilter);
    report("fft_convolution_size", fftConvolution);
    state.counters["copy_pass_ms"] = copy;
  }
}

BENCHMARK(GlareStage)->Arg(1024)->Arg(2048)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return RunPanelBenchmarks(argc, argv, "lumivex-glare-bench-"); }
