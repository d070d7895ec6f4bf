// The application on the 1024 x 512 sample, headless, from the file
// activation to the first shown result; then a slider dragged while runs
// work, measuring the longest stretch in which the UI thread ran no event.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <filesystem>

#include "app/App.h"
#include "app/AppWindow.h"
#include "app/ResourceLoader.h"
#include "bench/BenchChecks.h"
#include "platform/async/Dispatcher.h"
#include "platform/storage/ApplicationData.h"
#include "platform/ui/CoreDispatcher.h"

namespace {

using Clock = std::chrono::steady_clock;

QApplication& Application() {
  static int argc = 1;
  static char name[] = "bench_app";
  static char* argv[] = {name, nullptr};
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static QApplication* app = [] {
    auto* made = new QApplication(argc, argv);
    Windows::Foundation::SetCurrentDispatcher(ui::CoreDispatcher::ForUiThread());
    Lumivex::DisplayOutputView::SetResourceLoaderFactory([] { return std::make_shared<Lumivex::ResourceLoader>(); });
    const auto root = std::filesystem::temp_directory_path() / "lumivex-bench-app";
    std::filesystem::create_directories(root);
    Windows::Storage::ApplicationData::SetRootForTesting(root);
    return made;
  }();
  return *app;
}

// Sleeps in the event loop between events (processEvents with a time limit
// would poll and take a core from the run); the timer bounds each sleep.
void RunUntil(const std::function<bool()>& done) {
  QTimer wake;
  wake.start(5);
  while (!done()) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

// Waits until the page's runs show their result or its panel logs a failure
// after the offset `mark` of its log; false, with the benchmark stopped, on a failure.
bool AwaitResult(benchmark::State& state, Lumivex::MainPage* page, size_t mark, const char* what) {
  auto* status = page->findChild<QLabel*>("statusText");
  RunUntil([&] {
    return (page->ResultAvailable() && status->text() == "Status: Done") ||
           !benchcheck::LoggedFailure(page->Panel()->GetLog(), mark).empty();
  });
  return benchcheck::LogClean(state, page->Panel()->GetLog(), mark, what);
}

// The page shown after an activation with the sample, once its first run
// has shown its result; null, with the benchmark stopped, when it failed.
Lumivex::MainPage* ActivateAndWait(Lumivex::App& app, benchmark::State& state) {
  auto args = std::make_shared<Lumivex::FileActivatedEventArgs>();
  args->Files.emplace_back(std::filesystem::path(LUMIVEX_SAMPLES_DIR) / "studio.hdr");
  app.OnFileActivated(args);
  auto* page = Lumivex::Window::Current().findChild<Lumivex::MainPage*>();
  return AwaitResult(state, page, 0, "the first run") ? page : nullptr;
}

void BM_ActivationToFirstResult(benchmark::State& state) {
  Application();
  Lumivex::App app;
  for (auto _ : state) {
    const auto start = Clock::now();
    Lumivex::MainPage* page = ActivateAndWait(app, state);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    if (!page) break;
    // The page goes with the next navigation; let the window drop it now.
    state.PauseTiming();
    Lumivex::Window::Current().SetContent(nullptr);
    QCoreApplication::sendPostedEvents();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ActivationToFirstResult)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// Twenty slider moves, 50 ms apart, each issuing a run. A 1 ms timer notes
// every gap between two events the UI thread ran; the longest is the time
// the window did not answer.
void BM_SliderDragDuringRuns(benchmark::State& state) {
  Application();
  Lumivex::App app;
  Lumivex::MainPage* page = ActivateAndWait(app, state);
  if (!page) return;
  auto* slider = page->findChild<Controls::Slider*>("contrastFactorSlider");
  double longestMs = 0.0;
  for (auto _ : state) {
    const size_t mark = page->Panel()->GetLog().size();
    Clock::time_point last = Clock::now();
    double longest = 0.0;
    QTimer ticker;
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
      const auto now = Clock::now();
      longest = std::max(longest, std::chrono::duration<double, std::milli>(now - last).count());
      last = now;
    });
    int moves = 0;
    QTimer drag;
    drag.setInterval(50);
    QObject::connect(&drag, &QTimer::timeout, [&] {
      slider->setValue(0.2 + 0.02 * (moves % 20));
      if (++moves == 20) drag.stop();
    });
    const auto start = Clock::now();
    ticker.start();
    drag.start();
    RunUntil([&] { return moves == 20; });
    const bool shown = AwaitResult(state, page, mark, "a run during the drag");
    // The last run's completion may still be queued behind its report.
    QCoreApplication::processEvents();
    ticker.stop();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    if (!shown) break;
    longestMs = std::max(longestMs, longest);
  }
  state.counters["longest_unresponsive_ms"] = longestMs;
  Lumivex::Window::Current().SetContent(nullptr);
  QCoreApplication::sendPostedEvents();
}
BENCHMARK(BM_SliderDragDuringRuns)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
