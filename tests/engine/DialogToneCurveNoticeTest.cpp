#include <gtest/gtest.h>

#include <QMessageBox>
#include <thread>
#include <vector>

#include "UiTestApplication.h"
#include "engine/DialogToneCurveNotice.h"

namespace {

std::vector<QMessageBox*> OpenBoxes() { return uitest::VisibleMessageBoxes(); }

TEST(DialogToneCurveNoticeTest, QueuesOneBoxOnTheUiThreadAndDropsNoticesWhileItIsOpen) {
  uitest::EnsureApplication();
  Lumivex::DialogToneCurveNotice notice(ui::CoreDispatcher::ForUiThread());
  // From a worker, as the stage calls it: Show returns before the UI thread
  // has done anything, so it cannot have waited for the box.
  std::thread([&] { notice.Show(L"/data/tmoLut0.csv"); }).join();
  EXPECT_TRUE(OpenBoxes().empty());
  ASSERT_TRUE(uitest::ProcessEventsUntil([] { return !OpenBoxes().empty(); }));
  ASSERT_EQ(OpenBoxes().size(), 1u);
  EXPECT_EQ(OpenBoxes().front()->text(), QString("/data/tmoLut0.csv"));
  EXPECT_TRUE(OpenBoxes().front()->windowTitle().isEmpty());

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

}  // namespace
