// The application on the 1024 x 512 sample, headless, from the file
// activation to the first shown result, and the longest stretch without
// events from an open of that size or of a camera's 4000 x 3000 until it is
// tone-mapped; then a slider dragged while runs
// work, and each request a user makes during a Mantiuk06 stage, measuring
// the longest stretch in which the UI thread ran no event.
#include <benchmark/benchmark.h>
#include <time.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <vector>

#include "app/App.h"
#include "app/AppWindow.h"
#include "app/ResourceLoader.h"
#include "bench/BenchChecks.h"
#include "platform/async/Dispatcher.h"
#include "platform/controls/Controls.h"
#include "platform/pickers/ScriptedFilePicker.h"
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

// The runs the page asked for since it was made, and whether the panel has
// ended them all, told by their log lines: the status reads "Done" between
// two queued runs as well, so it alone does not tell that the last has ended.
class RunsAsked {
 public:
  explicit RunsAsked(Lumivex::MainPage* page) : page(page), mark(page->Panel()->GetLog().size()) {
    connection = QObject::connect(page, &Lumivex::MainPage::requestStarted, [this](Lumivex::RequestKind kind, auto) {
      if (kind == Lumivex::RequestKind::Processing) ++asked;
    });
  }
  ~RunsAsked() { QObject::disconnect(connection); }
  RunsAsked(const RunsAsked&) = delete;
  RunsAsked& operator=(const RunsAsked&) = delete;

  bool AllEnded() const {
    static const std::wstring kRunLine = L"Started computation";
    const std::wstring log = page->Panel()->GetLog();
    int ended = 0;
    for (size_t at = log.find(kRunLine, mark); at != std::wstring::npos; at = log.find(kRunLine, at + 1)) ++ended;
    return ended >= asked;
  }

 private:
  Lumivex::MainPage* page;
  size_t mark;
  int asked = 0;
  QMetaObject::Connection connection;
};

// The page shows a result, and every run in `runs` (when given) has ended.
bool Settled(Lumivex::MainPage* page, const RunsAsked* runs) {
  return page->ResultAvailable() && page->findChild<QLabel*>("statusText")->text() == "Status: Done" &&
         (!runs || runs->AllEnded());
}

// Waits until the page's runs show their result or its panel logs a failure
// after the offset `mark` of its log; false, with the benchmark stopped, on a failure.
bool AwaitResult(benchmark::State& state, Lumivex::MainPage* page, size_t mark, const char* what,
                 const RunsAsked* runs = nullptr) {
  RunUntil([&] { return Settled(page, runs) || !benchcheck::LoggedFailure(page->Panel()->GetLog(), mark).empty(); });
  return benchcheck::LogClean(state, page->Panel()->GetLog(), mark, what);
}

// A 1 ms timer that notes every gap between two events the UI thread ran;
// the longest is the time the window did not answer. On a loaded machine a
// gap also holds the time the thread waited for a core, so the longest
// stretch of the thread's own processor time between two events is noted too:
// what the UI thread itself did while the window did not answer.
class EventGaps {
 public:
  EventGaps() {
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [this] {
      const auto now = Clock::now();
      const double cpu = ThreadCpuMs();
      longest = std::max(longest, std::chrono::duration<double, std::milli>(now - last).count());
      longestBusy = std::max(longestBusy, cpu - lastCpu);
      last = now;
      lastCpu = cpu;
    });
  }
  void Start() {
    last = Clock::now();
    lastCpu = ThreadCpuMs();
    longest = longestBusy = 0.0;
    ticker.start();
  }
  // The longest gap in milliseconds since Start.
  double Stop() {
    ticker.stop();
    return longest;
  }
  // The most processor time the UI thread spent between two events, in milliseconds.
  double LongestBusy() const { return longestBusy; }

 private:
  static double ThreadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
  }
  QTimer ticker;
  Clock::time_point last;
  double lastCpu = 0.0;
  double longest = 0.0;
  double longestBusy = 0.0;
};

// The page shown after an activation with `file` (the sample when none is
// given), once its first run has shown its result; null, with the benchmark
// stopped, when it failed.
Lumivex::MainPage* ActivateAndWait(Lumivex::App& app, benchmark::State& state, const std::filesystem::path& file = {}) {
  auto args = std::make_shared<Lumivex::FileActivatedEventArgs>();
  args->Files.emplace_back(file.empty() ? std::filesystem::path(LUMIVEX_SAMPLES_DIR) / "studio.hdr" : file);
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

// A camera-size Radiance file: a smooth sky with a few small bright lamps,
// written once into the benchmark's folder.
std::filesystem::path CameraSizeImage(int width, int height) {
  const auto path = std::filesystem::temp_directory_path() / "lumivex-bench-app" /
                    ("camera-" + std::to_string(width) + "x" + std::to_string(height) + ".hdr");
  if (std::filesystem::exists(path)) return path;
  std::ofstream out(path, std::ios::binary);
  out << "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y " << height << " +X " << width << "\n";
  std::vector<unsigned char> row(static_cast<size_t>(width) * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      unsigned char* p = &row[static_cast<size_t>(x) * 4];
      // Lamps every 1000 pixels, 6 pixels across, 2^10 times brighter.
      const bool lamp = (x % 1000) < 6 && (y % 1000) < 6 && y > 500;
      p[0] = static_cast<unsigned char>(lamp ? 200 : 40 + (x / 16 + y / 32) % 120);
      p[1] = static_cast<unsigned char>(lamp ? 190 : 60 + (y / 16) % 100);
      p[2] = static_cast<unsigned char>(lamp ? 180 : 90);
      p[3] = static_cast<unsigned char>(lamp ? 138 : 128);
    }
    out.write(reinterpret_cast<const char*>(row.data()), static_cast<std::streamsize>(row.size()));
  }
  return path;
}

// The longest stretch without events on the UI thread from the activation
// with a photograph of `width` x `height` until its first run has tone-mapped
// it: the copy, the read, the upload, the image-size textures, the statistics
// and both tone mappers. The run is then ended with its page.
void BM_OpenUntilToneMapped(benchmark::State& state) {
  Application();
  const std::filesystem::path image =
      CameraSizeImage(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  Lumivex::App app;
  double longestMs = 0.0, busyMs = 0.0;
  for (auto _ : state) {
    EventGaps gaps;
    const auto start = Clock::now();
    gaps.Start();
    auto args = std::make_shared<Lumivex::FileActivatedEventArgs>();
    args->Files.emplace_back(image);
    app.OnFileActivated(args);
    auto* page = Lumivex::Window::Current().findChild<Lumivex::MainPage*>();
    auto* status = page->findChild<QLabel*>("statusText");
    // Any stage after the tone mappers: the status may pass one between two looks.
    const auto toneMapped = [&] {
      for (const char* later :
           {"Status: Detecting", "Status: Simulating", "Status: Glare", "Status: Displaying", "Status: Done"}) {
        if (status->text().startsWith(QLatin1String(later))) return true;
      }
      return false;
    };
    RunUntil([&] { return toneMapped() || !benchcheck::LoggedFailure(page->Panel()->GetLog(), 0).empty(); });
    QCoreApplication::processEvents();
    const double longest = gaps.Stop();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    const bool clean = benchcheck::LogClean(state, page->Panel()->GetLog(), 0, "the open");
    state.PauseTiming();
    Lumivex::Window::Current().SetContent(nullptr);
    QCoreApplication::sendPostedEvents();
    state.ResumeTiming();
    if (!clean) break;
    longestMs = std::max(longestMs, longest);
    busyMs = std::max(busyMs, gaps.LongestBusy());
  }
  state.counters["longest_unresponsive_ms"] = longestMs;
  state.counters["longest_ui_busy_ms"] = busyMs;
}
BENCHMARK(BM_OpenUntilToneMapped)
    ->ArgNames({"width", "height"})
    ->Args({1024, 512})
    ->Args({4000, 3000})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);  // a camera's photograph takes minutes to tone-map on a loaded CPU device

// Twenty slider moves, 50 ms apart, each issuing a run.
void BM_SliderDragDuringRuns(benchmark::State& state) {
  Application();
  Lumivex::App app;
  Lumivex::MainPage* page = ActivateAndWait(app, state);
  if (!page) return;
  auto* slider = page->findChild<Controls::Slider*>("contrastFactorSlider");
  double longestMs = 0.0;
  for (auto _ : state) {
    const size_t mark = page->Panel()->GetLog().size();
    const RunsAsked runs(page);
    EventGaps gaps;
    int moves = 0;
    QTimer drag;
    drag.setInterval(50);
    QObject::connect(&drag, &QTimer::timeout, [&] {
      slider->setValue(0.2 + 0.02 * (moves % 20));
      if (++moves == 20) drag.stop();
    });
    const auto start = Clock::now();
    gaps.Start();
    drag.start();
    RunUntil([&] { return moves == 20; });
    const bool shown = AwaitResult(state, page, mark, "a run during the drag", &runs);
    // The last run's completion may still be queued behind its report.
    QCoreApplication::processEvents();
    const double longest = gaps.Stop();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    if (!shown) break;
    longestMs = std::max(longestMs, longest);
  }
  state.counters["longest_unresponsive_ms"] = longestMs;
  Lumivex::Window::Current().SetContent(nullptr);
  QCoreApplication::sendPostedEvents();
}
BENCHMARK(BM_SliderDragDuringRuns)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

// The longest stretch without events while a request is made during a
// Mantiuk06 stage: a slider move starts a run, and once the page shows the
// local tone mapper's status (the stage holds the panel lock) the request
// is made; the ticker runs until the request's effect has landed and the
// runs are done.
// Nothing: no request, the floor the machine's load leaves.
enum class DuringStage { Nothing, PointerMoves, Resize, Open, Save, SliderDrag };

void BM_RequestDuringMantiuk06Stage(benchmark::State& state) {
  const auto request = static_cast<DuringStage>(state.range(0));
  Application();
  auto picker = std::make_shared<Windows::Storage::Pickers::ScriptedFilePicker>();
  Windows::Storage::Pickers::SetFilePickerService(picker);
  Lumivex::App app;
  Lumivex::MainPage* page = ActivateAndWait(app, state);
  if (!page) return;
  Lumivex::HdrPanel* panel = page->Panel();
  auto* slider = page->findChild<Controls::Slider*>("contrastFactorSlider");
  auto* status = page->findChild<QLabel*>("statusText");
  auto* overlay = page->findChild<Controls::OverlayPanel*>("overlayPanel");
  const auto folder = std::filesystem::temp_directory_path() / "lumivex-bench-app";
  const auto saved = folder / "saved.hdr";
  const QSize imageSize = panel->size();
  const auto move = [&](QPointF at) {
    QMouseEvent event(QEvent::MouseMove, at, panel->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(panel, &event);
  };
  double longestMs = 0.0;
  double contrast = 0.3;
  for (auto _ : state) {
    const RunsAsked runs(page);
    const auto done = [&] { return Settled(page, &runs); };
    // A new contrast factor makes the next run tone-map again.
    contrast = contrast < 0.5 ? contrast + 0.05 : 0.3;
    slider->setValue(contrast);
    RunUntil([&] { return status->text() == "Status: Tone mapping (Mantiuk06)"; });

    EventGaps gaps;
    const uint64_t frames = panel->FrameCount();
    const int ellipses = overlay->ChildCount();
    std::filesystem::remove(saved);
    int steps = 0;
    QTimer drag;
    drag.setInterval(20);
    std::function<bool()> landed;
    switch (request) {
      case DuringStage::Nothing:
        landed = [] { return true; };
        break;
      case DuringStage::PointerMoves:
        QObject::connect(&drag, &QTimer::timeout, [&] {
          move(QPointF(20 + 10 * steps, imageSize.height() / 2));
          if (++steps == 20) drag.stop();
        });
        landed = [&] { return steps == 20 && panel->FrameCount() > frames; };
        break;
      case DuringStage::SliderDrag:
        QObject::connect(&drag, &QTimer::timeout, [&] {
          slider->setValue(0.2 + 0.02 * steps);
          if (++steps == 20) drag.stop();
        });
        landed = [&] { return steps == 20; };
        break;
      case DuringStage::Resize:
        landed = [&] {
          // Once the size is applied, a hover presents at the new size.
          if (panel->FrameCount() == frames) move(QPointF(10, 10));
          return panel->FrameCount() > frames && panel->Frame().width() == imageSize.width() - 100;
        };
        break;
      case DuringStage::Open:
        picker->Choose(std::filesystem::path(LUMIVEX_SAMPLES_DIR) / "studio.hdr");
        landed = [&] { return overlay->ChildCount() > ellipses; };
        break;
      case DuringStage::Save:
        picker->Choose(saved);
        landed = [&] { return std::filesystem::exists(saved); };
        break;
    }
    const auto start = Clock::now();
    gaps.Start();
    switch (request) {
      case DuringStage::Nothing:
        break;
      case DuringStage::PointerMoves:
      case DuringStage::SliderDrag:
        drag.start();
        break;
      case DuringStage::Resize:
        panel->resize(imageSize.width() - 100, imageSize.height());
        break;
      case DuringStage::Open:
        page->findChild<QPushButton*>("openButton")->click();
        break;
      case DuringStage::Save:
        page->findChild<QPushButton*>("saveButton")->click();
        break;
    }
    // Bounded, so that a request that never lands is reported, not waited for.
    const auto deadline = Clock::now() + std::chrono::minutes(5);
    RunUntil([&] { return (landed() && done()) || Clock::now() > deadline; });
    QCoreApplication::processEvents();
    const double longest = gaps.Stop();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    if (!landed() || !done()) {
      // What was still missing, so that a failure says where to look.
      const std::string missing = !landed()          ? "its effect"
                                  : !runs.AllEnded() ? "the end of the runs"
                                                     : "the result (" + status->text().toStdString() + ")";
      state.SkipWithError(("the request did not take effect: no " + missing).c_str());
      break;
    }
    longestMs = std::max(longestMs, longest);
    if (request == DuringStage::Resize) panel->resize(imageSize);
  }
  state.counters["longest_unresponsive_ms"] = longestMs;
  Lumivex::Window::Current().SetContent(nullptr);
  QCoreApplication::sendPostedEvents();
  Windows::Storage::Pickers::SetFilePickerService(nullptr);
  std::filesystem::remove(saved);
}
BENCHMARK(BM_RequestDuringMantiuk06Stage)
    ->ArgName("request")
    ->Arg(static_cast<int>(DuringStage::Nothing))
    ->Arg(static_cast<int>(DuringStage::PointerMoves))
    ->Arg(static_cast<int>(DuringStage::Resize))
    ->Arg(static_cast<int>(DuringStage::Open))
    ->Arg(static_cast<int>(DuringStage::Save))
    ->Arg(static_cast<int>(DuringStage::SliderDrag))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
