/*
 * Tests the file pickers against a scripted picker service. The fixture installs a fresh
 * ScriptedFilePicker before each test and removes it afterwards. Each pick runs as an async
 * operation that the test waits on from the UI thread. The scripted service answers picks from a
 * queue of choices and cancels, and records the settings each request carried, so tests can
 * compare them with what the picker was given.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../async/AsyncTestSupport.h"
#include "platform/pickers/FilePickers.h"
#include "platform/pickers/ScriptedFilePicker.h"

using namespace Windows::Foundation;
using namespace Windows::Storage;
using namespace Windows::Storage::Pickers;

namespace {

class Pickers : public UiThreadTest {
 protected:
  void SetUp() override { SetFilePickerService(scripted); }
  void TearDown() override { SetFilePickerService(nullptr); }

  // Waits for the operation to end, then returns its result, which is empty when the pick was
  // cancelled.
  template <class Op>
  PickedFile Result(const Op& op) {
    EXPECT_TRUE(WaitFor(op));
    return op.GetResults();
  }

  // Shared, so the test can keep queueing answers and reading the recorded requests while the
  // service holds the same object.
  std::shared_ptr<ScriptedFilePicker> scripted = std::make_shared<ScriptedFilePicker>();
};

TEST_F(Pickers, OpenPickerPassesItsSettingsAndYieldsTheScriptedAnswers) {
  FileOpenPicker picker;
  picker.ViewMode(PickerViewMode::Thumbnail);
  picker.SuggestedStartLocation(PickerLocationId::PicturesLibrary);
  for (const wchar_t* e : {L".hdr", L".dds", L".png"}) picker.FileTypeFilter().push_back(e);

  // Answers are used in order: the choice, then the cancel. The third pick has no answer left and
  // yields an empty result, the same as a cancel. All three requests are recorded.
  scripted->Choose("/photos/memorial.hdr");
  scripted->Cancel();
  PickedFile first = Result(picker.PickSingleFileAsync());
  PickedFile second = Result(picker.PickSingleFileAsync());
  PickedFile unscripted = Result(picker.PickSingleFileAsync());
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Path(), "/photos/memorial.hdr");
  EXPECT_FALSE(second);
  EXPECT_FALSE(unscripted);

  auto requests = scripted->OpenRequests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].viewMode, PickerViewMode::Thumbnail);
  EXPECT_EQ(requests[0].startLocation, PickerLocationId::PicturesLibrary);
  EXPECT_EQ(requests[0].fileTypeFilter, (std::vector<std::wstring>{L".hdr", L".dds", L".png"}));
}

TEST_F(Pickers, SavePickerKeepsTheOrderOfItsChoices) {
  FileSavePicker picker;
  picker.SuggestedStartLocation(PickerLocationId::PicturesLibrary);
  picker.InsertFileTypeChoice(L"Joint Photographic Experts Group", {L".jpg", L".jpeg"});
  picker.InsertFileTypeChoice(L"Bitmap", {L".bmp"});
  picker.InsertFileTypeChoice(L"HDR", {L".hdr"});
  // Inserting "Bitmap" again replaces its extensions but keeps it second, as the expected list
  // shows.
  picker.InsertFileTypeChoice(L"Bitmap", {L".bmp", L".dib"});  // replaces, keeps its place
  picker.SuggestedFileName(L"memorial_glare");
  scripted->Choose("/photos/out.PNG");
  PickedFile chosen = Result(picker.PickSaveFileAsync());
  ASSERT_TRUE(chosen);
  // The file type keeps the chosen name's case, even though ".PNG" is none of the choices.
  EXPECT_EQ(chosen->FileType(), L".PNG");

  auto requests = scripted->SaveRequests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].suggestedFileName, L"memorial_glare");
  const std::vector<FileTypeChoice> expected = {
      {L"Joint Photographic Experts Group", {L".jpg", L".jpeg"}}, {L"Bitmap", {L".bmp", L".dib"}}, {L"HDR", {L".hdr"}}};
  EXPECT_EQ(requests[0].fileTypeChoices, expected);
}

// With no service installed the operation ends with status Error and code E_UNEXPECTED, not with
// an empty result.
TEST_F(Pickers, WithoutAServiceAPickFails) {
  SetFilePickerService(nullptr);
  auto op = FileOpenPicker().PickSingleFileAsync();
  ASSERT_TRUE(WaitFor(op));
  EXPECT_EQ(op.Status(), AsyncStatus::Error);
  EXPECT_EQ(op.ErrorCode(), E_UNEXPECTED);
}

}  // namespace
