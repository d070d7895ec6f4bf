/*
 * Supplies the fixture behind the page tests. SetUp gives each test the Qt application, the UI
 * dispatcher, a resource loader factory and a fresh temporary data root. TearDown frees the page
 * and drains pending events before undoing those settings. MakePage builds a MainPage whose
 * request starter, unless the real panel is asked for, ends every request as nextFails,
 * nextProgress and nextResult say, and records each requestStarted signal into requests, which
 * Take and Count read. PanelLock and Waiting read protected panel members through member pointers
 * taken in a derived struct.
 */
#include "PageTestSupport.h"

#include <unistd.h>

#include <QThread>
#include <chrono>
#include <fstream>

#include "UiTestApplication.h"
#include "app/ResourceLoader.h"
#include "platform/async/Dispatcher.h"
#include "platform/storage/ApplicationData.h"
#include "platform/ui/CoreDispatcher.h"

namespace apptest {

namespace {

// Deriving makes the protected members nameable, and the using-declarations keep them members of
// HdrPanel, so &PanelInternals::criticalSection is a pointer to a member of HdrPanel that applies
// to any panel without casting the object.
struct PanelInternals : Lumivex::HdrPanel {
  using HdrPanel::criticalSection;
  using HdrPanel::deferredOutstanding;
};

}  // namespace

concurrency::critical_section& PanelLock(Lumivex::HdrPanel* panel) {
  return panel->*(&PanelInternals::criticalSection);
}
size_t Waiting(Lumivex::HdrPanel* panel) { return panel->*(&PanelInternals::deferredOutstanding); }

using Lumivex::ProcessingOperation;

void PageTest::SetUp() {
  uitest::EnsureApplication();
  Windows::Foundation::SetCurrentDispatcher(ui::CoreDispatcher::ForUiThread());
  Lumivex::DisplayOutputView::SetResourceLoaderFactory([] { return std::make_shared<Lumivex::ResourceLoader>(); });
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  // The process id and the suite and test names keep parallel test processes and separate tests in
  // folders of their own.
  root = std::filesystem::temp_directory_path() /
         ("lumivex-app-" + std::to_string(getpid()) + "-" + info->test_suite_name() + "-" + info->name());
  // Clears what an earlier run with the same process id and test left, so each test starts with an
  // empty files folder.
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root / "files");
  Windows::Storage::ApplicationData::SetRootForTesting(root);
  // The glare key state is global, so each test resets it rather than inherit the last test's
  // value.
  Lumivex::GlareKeyState() = false;
}

void PageTest::TearDown() {
  page.reset();
  // The page goes first, so events posted while it is destroyed still run with the dispatcher and
  // data root in place.
  ProcessPending();
  Windows::Storage::ApplicationData::SetRootForTesting(std::nullopt);
  Windows::Foundation::SetCurrentDispatcher(nullptr);
  // The error_code overload keeps a failed cleanup from throwing out of TearDown.
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
}

std::unique_ptr<Lumivex::MainPage> PageTest::MakePage(bool realPanel) {
  Lumivex::MainPage::RequestStarter starter;
  // Shared, because the starter outlives this call inside the page and must still see the flag
  // drop to false.
  const auto constructing = std::make_shared<bool>(true);
  if (!realPanel) {
    // Scripted from construction on: the panel's own operations would end at
    // times of their own and change the controls under the test. Until the
    // page is made, requests end false, as a panel without an image ends them.
    starter = [this, constructing](Lumivex::RequestKind, std::shared_ptr<Lumivex::ParametersView>) {
      if (*constructing) return ProcessingOperation::FromResult(false);
      // A scripted failure wins over progress, and progress over a plain result.
      if (nextFails) {
        return ProcessingOperation::FromException(std::make_exception_ptr(HResultError(E_FAIL, "scripted failure")));
      }
      if (nextProgress) {
        // The progress and result are copied when the request starts, so later changes to the
        // fields leave running operations alone.
        return Windows::Foundation::CreateAsync<bool, Lumivex::UpdateProgress>(
            [progress = *nextProgress,
             result = nextResult](const Windows::Foundation::ProgressReporter<Lumivex::UpdateProgress>& reporter) {
              reporter.Report(progress);
              return result;
            });
      }
      return ProcessingOperation::FromResult(nextResult);
    };
  }
  auto made = std::make_unique<Lumivex::MainPage>(std::move(starter));
  // Connected only once the constructor has returned, so requests the constructor emits directly
  // are not recorded.
  QObject::connect(made.get(), &Lumivex::MainPage::requestStarted,
                   [this](Lumivex::RequestKind kind, std::shared_ptr<Lumivex::ParametersView> parameters) {
                     requests.push_back({kind, std::move(parameters)});
                   });
  // The constructor's own requests, scripted as well, end here.
  ProcessPending();
  *constructing = false;
  return made;
}

// Hands back what was recorded and leaves the list empty for the next step of a test.
std::vector<Request> PageTest::Take() { return std::exchange(requests, {}); }

size_t PageTest::Count(Lumivex::RequestKind kind) const {
  size_t n = 0;
  // The comparison adds one for each match and zero otherwise.
  for (const Request& r : requests) n += r.kind == kind;
  return n;
}

bool PageTest::ProcessUntil(const std::function<bool()>& done) { return uitest::ProcessEventsUntil(done); }

void PageTest::ProcessPending() { uitest::ProcessPendingEvents(); }

std::filesystem::path PageTest::WriteImage(const std::string& name, int w, int h, int bx, int by) {
  const std::filesystem::path path = root / "files" / name;
  std::ofstream out(path, std::ios::binary);
  // A Radiance header: the format line, an empty line that ends it, then the size with the height
  // first; the pixels follow flat, four bytes each, row by row.
  out << "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y " << h << " +X " << w << "\n";
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // RGBE: mantissas with a shared exponent; 128 + e scales by 2^(e - 8).
      const bool bright = x == bx && y == by;
      // For pixel (3, 2) red is 40 + (21 + 6) % 100 = 67, so red stays in 40..139; the bright
      // pixel's exponent is 10 above the rest, so its channels weigh 1024 times as much per
      // mantissa step.
      const unsigned char rgbe[4] = {static_cast<unsigned char>(bright ? 200 : 40 + (x * 7 + y * 3) % 100),
                                     static_cast<unsigned char>(bright ? 200 : 60), static_cast<unsigned char>(90),
                                     static_cast<unsigned char>(bright ? 128 + 10 : 128)};
      out.write(reinterpret_cast<const char*>(rgbe), 4);
    }
  }
  return path;
}

}  // namespace apptest
