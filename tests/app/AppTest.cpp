#include <stdlib.h>

#include <QApplication>
#include <QPointer>
#include <thread>

#include "LockHolder.h"
#include "PageTestSupport.h"
#include "app/App.h"
#include "app/AppWindow.h"
#include "app/SingleInstance.h"
#include "platform/controls/Controls.h"

namespace apptest {
namespace {

using Lumivex::App;
using Lumivex::Frame;
using Lumivex::MainPage;
using Lumivex::Window;

class AppTest : public PageTest {
 protected:
  void SetUp() override {
    PageTest::SetUp();
    // Socket paths are short (108 bytes): a folder of its own directly in /tmp.
    char folder[] = "/tmp/lvx-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    runtime = folder;
    previousRuntime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(runtime.string()));
    Window::Current().SetContent(nullptr);
  }
  void TearDown() override {
    Window::Current().SetContent(nullptr);
    ProcessPending();
    qputenv("XDG_RUNTIME_DIR", previousRuntime.toUtf8());
    std::error_code ignored;
    std::filesystem::remove_all(runtime, ignored);
    PageTest::TearDown();
  }
  static MainPage* ShownPage() {
    auto* frame = qobject_cast<Frame*>(Window::Current().Content());
    return frame ? qobject_cast<MainPage*>(frame->Content()) : nullptr;
  }

  std::filesystem::path runtime;
  QString previousRuntime;
};

TEST_F(AppTest, LaunchesMakeOneFrameAndPageAndActivateTheWindow) {
  App app;
  // Content of another kind counts as no frame.
  Window::Current().SetContent(new QWidget);
  app.OnLaunched({L"first"});
  auto* frame = qobject_cast<Frame*>(Window::Current().Content());
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->CacheSize(), 1);
  MainPage* first = ShownPage();
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(Window::Current().WasActivated());
  app.OnLaunched({L"second"});
  EXPECT_EQ(ShownPage(), first);
  EXPECT_EQ(Window::Current().Content(), frame);
  // Initialisation of the page's panel ends before the page goes.
  ASSERT_TRUE(ProcessUntil([&] { return first->findChild<QPushButton*>("openButton")->isEnabled(); }));
  EXPECT_NE(app.GetXamlType(L"Lumivex.MainPage"), nullptr);
  EXPECT_EQ(app.GetXamlType(L"Lumivex.ColorMap"), nullptr);
}

TEST_F(AppTest, AnActivationHandedOverWhileRunningNavigatesAgainAndOpensItsFirstFile) {
  App app;
  app.OnLaunched({});
  MainPage* launched = ShownPage();
  ASSERT_NE(launched, nullptr);
  Lumivex::InstanceServer server([&](const QStringList& files) {
    auto args = std::make_shared<Lumivex::FileActivatedEventArgs>();
    for (const QString& f : files) args->Files.emplace_back(std::filesystem::path(f.toStdString()));
    app.OnFileActivated(args);
  });
  ASSERT_TRUE(server.Listen());
  const std::filesystem::path image = WriteImage("handed.hdr", 8, 4, 1, 1);
  // The second process: it only talks to the socket.
  bool handed = false;
  std::thread second([&] {
    handed = Lumivex::HandOverToRunningInstance({QString::fromStdString(image.string()), "x.hdr"});
  });
  ASSERT_TRUE(ProcessUntil([&] { return ShownPage() != launched; }));
  second.join();
  EXPECT_TRUE(handed);
  MainPage* activated = ShownPage();
  ASSERT_NE(activated, nullptr);
  ProcessPending();  // the launched page is released
  // The new page loads the first file and its processing request completes.
  ASSERT_TRUE(ProcessUntil([&] { return activated->ResultAvailable(); }));
  const auto details = activated->Panel()->GetImageDetailsView();
  ASSERT_NE(details, nullptr);
  EXPECT_EQ(details->FileName(), L"handed");
  EXPECT_EQ(details->Width(), 8u);

  // A second server in the same session finds the socket answered, and
  // leaves it to the running one.
  Lumivex::InstanceServer another([](const QStringList&) {});
  EXPECT_FALSE(another.Listen());
}

// A file handed over while the shown page's run waits behind a long stage:
// the new page is shown at once, without the UI thread waiting for that
// stage, and the old page goes once its work has ended.
TEST_F(AppTest, AFileHandedOverDuringAStageShowsItsPageWithoutWaitingForTheOldOne) {
  App app;
  const auto activation = [&](const std::filesystem::path& file) {
    auto args = std::make_shared<Lumivex::FileActivatedEventArgs>();
    args->Files.emplace_back(file);
    app.OnFileActivated(args);
  };
  activation(WriteImage("first.hdr", 16, 8, 3, 2));
  const QPointer<MainPage> first = ShownPage();
  ASSERT_TRUE(first);
  ASSERT_TRUE(ProcessUntil([&] { return first->ResultAvailable(); }));
  Lumivex::HdrPanel* const panel = first->Panel();
  {
    // A fallback shorter than the default, so that a hand-over that waits
    // fails in reasonable time instead of hanging the suite.
    testsupport::LockHolder stage(PanelLock(panel), std::chrono::seconds(60));
    first->findChild<Controls::Slider*>("contrastFactorSlider")->setValue(0.55);
    activation(WriteImage("second.hdr", 8, 4, 1, 1));
    ProcessPending();
    EXPECT_TRUE(stage.Held()) << "the hand-over waited for the old page's stage";
    ASSERT_NE(ShownPage(), nullptr);
    EXPECT_NE(ShownPage(), first.data());
    EXPECT_TRUE(first) << "the old page went while its run still waited";
    if (first) {
      EXPECT_FALSE(first->isVisible());
    }
  }
  EXPECT_TRUE(ProcessUntil([&] { return first.isNull(); })) << "the old page stayed once its work had ended";
  MainPage* const second = ShownPage();
  ASSERT_TRUE(ProcessUntil([&] { return second->ResultAvailable(); }));
  EXPECT_EQ(second->Panel()->GetImageDetailsView()->FileName(), L"second");
}

}  // namespace
}  // namespace apptest
