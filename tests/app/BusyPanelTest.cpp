// The window while a stage holds the panel lock: every request the user can
// make meanwhile returns at once, the event loop keeps running, and the
// request's effect lands once the lock is free.
#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QResizeEvent>
#include <functional>

#include "LockHolder.h"
#include "PageTestSupport.h"
#include "app/AppWindow.h"
#include "platform/controls/Controls.h"
#include "platform/pickers/ScriptedFilePicker.h"
#include "platform/storage/ApplicationData.h"

namespace apptest {
namespace {

using Lumivex::HdrPanel;

class BusyPanelTest : public PageTest {
 protected:
  void SetUp() override {
    PageTest::SetUp();
    picker = std::make_shared<Windows::Storage::Pickers::ScriptedFilePicker>();
    Windows::Storage::Pickers::SetFilePickerService(picker);
    page = MakePage(true);
    auto args = std::make_shared<Lumivex::FileActivatedEventArgs>();
    args->Files.emplace_back(WriteImage("first.hdr", 16, 8, 3, 2));
    page->OnNavigatedTo(std::any(args));
    ASSERT_TRUE(ProcessUntil(
        [&] { return page->ResultAvailable() && Element<QLabel>("statusText")->text() == "Status: Done"; }));
    panel = page->Panel();
  }
  void TearDown() override {
    Lumivex::Window::Current().SetContent(nullptr);
    PageTest::TearDown();
    Windows::Storage::Pickers::SetFilePickerService(nullptr);
  }

  void Send(QEvent::Type type, QPointF at) {
    QMouseEvent event(type, at, panel->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(panel, &event);
  }
  std::vector<std::filesystem::path> TemporaryFiles() const {
    std::vector<std::filesystem::path> files;
    std::error_code error;
    const auto folder = Windows::Storage::ApplicationData::Current().TemporaryFolder().Path();
    // The copies lie in folders of their own; the folders alone are no leftover.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, error)) {
      if (!entry.is_directory()) files.push_back(entry.path());
    }
    return files;
  }

  std::shared_ptr<Windows::Storage::Pickers::ScriptedFilePicker> picker;
  HdrPanel* panel = nullptr;
};

TEST_F(BusyPanelTest, RequestsReturnWhileAStageHoldsTheLockAndLandAfterIt) {
  struct Case {
    const char* name;
    // The request, made while the lock is held; true once it waits for the lock.
    std::function<void()> request;
    std::function<bool()> waiting;
    // What the request does once the lock is free.
    std::function<bool()> landed;
  };
  uint64_t frames = 0;
  const auto saved = root / "files" / "saved.hdr";
  auto* overlay = Element<Controls::OverlayPanel>("overlayPanel");
  const auto waits = [&] { return Waiting(panel) > 0; };
  // A hover away from the light sources presents the result again.
  const auto hoverDrawn = [&] { return panel->FrameCount() > frames; };
  const Case cases[] = {
      {"pointer moved",
       [&] {
         Send(QEvent::MouseMove, {4, 4});
       },
       waits, hoverDrawn},
      {"pointer pressed",
       [&] {
         Send(QEvent::MouseButtonPress, {5, 4});
       },
       waits, hoverDrawn},
      {"size changed",
       [&] {
         QResizeEvent event(QSize(24, 8), panel->size());
         QApplication::sendEvent(panel, &event);
       },
       waits,
       [&] {
         // The next hover presents at the new size.
         if (panel->FrameCount() == frames) Send(QEvent::MouseMove, {6, 4});
         return panel->FrameCount() > frames && panel->Frame().width() == 24;
       }},
      {"file opened",
       [&] {
         picker->Choose(WriteImage("second.hdr", 8, 8, 1, 1));
         Element<QPushButton>("openButton")->click();
       },
       waits, [&] { return overlay->ChildCount() == 1 && page->Panel()->GetImageDetailsView(); }},
      {"saved",
       [&] {
         picker->Choose(saved);
         Element<QPushButton>("saveButton")->click();
       },
       waits, [&] { return std::filesystem::exists(saved) && TemporaryFiles().empty(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(ProcessUntil([&] {
      return Waiting(panel) == 0 && page->ResultAvailable() && Element<QLabel>("statusText")->text() == "Status: Done";
    }));
    ProcessPending();
    testsupport::LockHolder stage(PanelLock(panel));
    frames = panel->FrameCount();
    c.request();
    ASSERT_TRUE(ProcessUntil(c.waiting));
    ProcessPending();
    EXPECT_TRUE(stage.Held()) << "the request or the event loop waited for the lock";
    EXPECT_EQ(panel->FrameCount(), frames) << "presented without the lock";
    stage.Release();
    EXPECT_TRUE(ProcessUntil(c.landed));
  }
}

TEST_F(BusyPanelTest, ClosingDuringAStageHidesTheWindowAndStartsNoStage) {
  auto* slider = Element<Controls::Slider>("contrastFactorSlider");
  Lumivex::MainPage* shown = page.get();
  Lumivex::Window& window = Lumivex::Window::Current();
  window.SetContent(page.release());
  window.Activate();
  const size_t logged = panel->GetLog().size();
  std::wstring log;
  {
    testsupport::LockHolder stage(PanelLock(panel));
    // A request whose run then waits for the lock, as behind a long stage.
    slider->setValue(0.55);
    window.close();
    ProcessPending();
    EXPECT_FALSE(window.isVisible());
    EXPECT_TRUE(stage.Held()) << "closing or the event loop waited for the lock";
    stage.Release();
    // The run ends without a stage, and the page hears of it.
    ASSERT_TRUE(ProcessUntil([&] { return !shown->ResultAvailable(); }));
    log = panel->GetLog().substr(logged);
  }
  EXPECT_EQ(log.find(L"Started computation"), std::wstring::npos) << std::string(log.begin(), log.end());
  window.SetContent(nullptr);
  EXPECT_TRUE(TemporaryFiles().empty());
}

}  // namespace
}  // namespace apptest
