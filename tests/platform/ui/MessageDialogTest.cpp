/*
 * Tests that ui::MessageDialog shows a QMessageBox that is not modal, so ShowAsync returns at
 * once. Only one box may be open at a time: a second ShowAsync throws HResultError with
 * E_ACCESSDENIED and opens nothing. After the box is closed and pending events are processed, the
 * next dialog can open with its own text and title. TearDown closes any box still open, so the
 * next test starts with none.
 */
#include <gtest/gtest.h>

#include <QMessageBox>
#include <vector>

#include "UiTestApplication.h"
#include "platform/d3d11/ComBase.h"
#include "platform/ui/MessageDialog.h"

namespace {

std::vector<QMessageBox*> OpenBoxes() { return uitest::VisibleMessageBoxes(); }

class MessageDialogTest : public ::testing::Test {
 protected:
  void SetUp() override { uitest::EnsureApplication(); }
  void TearDown() override {
    for (QMessageBox* box : OpenBoxes()) box->close();
    uitest::ProcessPendingEvents();
  }
};

TEST_F(MessageDialogTest, ShowsWithoutBlockingAndOnlyOneAtATime) {
  ui::MessageDialog(L"/data/tmoLut0.csv").ShowAsync();  // returns: the box is not modal
  ASSERT_EQ(OpenBoxes().size(), 1u);
  QMessageBox* box = OpenBoxes().front();
  EXPECT_EQ(box->text(), QString("/data/tmoLut0.csv"));
  // Without a title argument the box's title stays empty.
  EXPECT_TRUE(box->windowTitle().isEmpty());
  EXPECT_FALSE(box->isModal());
  EXPECT_TRUE(ui::MessageDialog::IsAnyOpen());

  try {
    ui::MessageDialog(L"second").ShowAsync();
    FAIL() << "a second box opened while the first was open";
  } catch (const HResultError& e) {
    EXPECT_EQ(e.Code(), E_ACCESSDENIED);
  }
  EXPECT_EQ(OpenBoxes().size(), 1u);

  // Dismissing the box frees the slot for the next one.
  box->close();
  // The close takes effect only once pending events are processed; only then does IsAnyOpen turn
  // false.
  uitest::ProcessPendingEvents();
  EXPECT_FALSE(ui::MessageDialog::IsAnyOpen());
  ui::MessageDialog(L"third", L"Title").ShowAsync();
  ASSERT_EQ(OpenBoxes().size(), 1u);
  EXPECT_EQ(OpenBoxes().front()->text(), QString("third"));
  EXPECT_EQ(OpenBoxes().front()->windowTitle(), QString("Title"));
}

}  // namespace
