#include <gtest/gtest.h>

#include <QMessageBox>
#include <memory>
#include <thread>
#include <vector>

#include "UiTestApplication.h"
#include "engine/DialogToneCurveNotice.h"

namespace {

std::vector<QMessageBox*> OpenBoxes() { return uitest::VisibleMessageBoxes(); }

TEST(DialogToneCurveNoticeTest, QueuesOneBoxOnTheUiThreadAndDropsNoticesWhileItIsOpen) {
  uitest::EnsureApplication();
  QWidget window;
  auto* panel = new QWidget(&window);
  window.show();
  Lumivex::DialogToneCurveNotice notice(ui::CoreDispatcher::ForUiThread(), panel);
  // From a worker, as the stage calls it: Show returns before the UI thread
  // has done anything, so it cannot have waited for the box.
  std::thread([&] { notice.Show(L"/data/tmoLut0.csv"); }).join();
  EXPECT_TRUE(OpenBoxes().empty());
  ASSERT_TRUE(uitest::ProcessEventsUntil([] { return !OpenBoxes().empty(); }));
  ASSERT_EQ(OpenBoxes().size(), 1u);
  EXPECT_EQ(OpenBoxes().front()->text(), QString("/data/tmoLut0.csv"));
  EXPECT_TRUE(OpenBoxes().front()->windowTitle().isEmpty());
  EXPECT_EQ(OpenBoxes().front()->parentWidget(), &window) << "the box does not belong to the panel's window";

  notice.Show(L"/data/tmoLut1.csv Cannot open!");
  uitest::ProcessPendingEvents();
  ASSERT_EQ(OpenBoxes().size(), 1u) << "a second box opened over the first";
  EXPECT_EQ(OpenBoxes().front()->text(), QString("/data/tmoLut0.csv"));

  OpenBoxes().front()->close();
  uitest::ProcessPendingEvents();
  notice.Show(L"/data/tmoLut2.csv");
  ASSERT_TRUE(uitest::ProcessEventsUntil([] { return !OpenBoxes().empty(); }));
  EXPECT_EQ(OpenBoxes().front()->text(), QString("/data/tmoLut2.csv"));
  OpenBoxes().front()->close();
  uitest::ProcessPendingEvents();
}

// A notice of a panel no longer shown (its page replaced, its window closed)
// or gone is dropped, and an open box goes with its window, so none outlives it.
TEST(DialogToneCurveNoticeTest, BelongsToItsPanelsWindowAndIsDroppedWhenThePanelIsNotShown) {
  uitest::EnsureApplication();
  auto window = std::make_unique<QWidget>();
  auto* page = new QWidget(window.get());
  auto* panel = new QWidget(page);
  window->show();
  Lumivex::DialogToneCurveNotice notice(ui::CoreDispatcher::ForUiThread(), panel);

  page->hide();
  notice.Show(L"/data/tmoLut0.csv");
  uitest::ProcessPendingEvents();
  EXPECT_TRUE(OpenBoxes().empty()) << "a notice of a replaced page was shown";

  page->show();
  notice.Show(L"/data/tmoLut1.csv");
  ASSERT_TRUE(uitest::ProcessEventsUntil([] { return !OpenBoxes().empty(); }));
  window.reset();
  uitest::ProcessPendingEvents();
  EXPECT_TRUE(OpenBoxes().empty()) << "the box outlived its window";

  notice.Show(L"/data/tmoLut2.csv");
  uitest::ProcessPendingEvents();
  EXPECT_TRUE(OpenBoxes().empty()) << "a notice of a destroyed panel was shown";
}

}  // namespace
