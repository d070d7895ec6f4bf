// The Qt dialogs, driven headless: the test finds the modal dialog and answers it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QTimer>
#include <functional>

#include "../async/AsyncTestSupport.h"
#include "../storage/TemporaryDirectory.h"
#include "platform/pickers/FilePickers.h"
#include "platform/pickers/QtFilePickers.h"

using namespace Windows::Foundation;
using namespace Windows::Storage;
using namespace Windows::Storage::Pickers;

namespace {

// The order of these choices matters: the save tests select a choice by its index.
const std::vector<FileTypeChoice> kChoices = {{L"Joint Photographic Experts Group", {L".jpg", L".jpeg"}},
                                              {L"Portable Network Graphic", {L".png"}},
                                              {L"HDR", {L".hdr", L".rgbe"}}};

// Each extension is listed in lower and then upper case. The open filter is always named "Images".
TEST(QtPickerTexts, FiltersNameEveryExtensionInBothCases) {
  EXPECT_EQ(qt::OpenFilter({L".hdr", L".jpg"}), "Images (*.hdr *.HDR *.jpg *.JPG)");
  EXPECT_EQ(qt::SaveFilters(kChoices),
            QStringList({"Joint Photographic Experts Group (*.jpg *.JPG *.jpeg *.JPEG)",
                         "Portable Network Graphic (*.png *.PNG)", "HDR (*.hdr *.HDR *.rgbe *.RGBE)"}));
}

// Worked cases: "out" has no extension and gets ".png" from choice 1. ".PNG" and ".jpeg" match a
// choice, ignoring case, so they stay whatever is selected. ".tar" and ".night" match no choice
// and get the selected choice's first extension appended.
TEST(QtPickerTexts, ChosenNameGetsTheSelectedTypeUnlessItHasOneOfTheChoices) {
  struct Case {
    const char* chosen;
    size_t selected;
    const char* expected;
  };
  const Case cases[] = {
      {"/p/out", 1, "/p/out.png"},
      {"/p/out.PNG", 0, "/p/out.PNG"},
      {"/p/out.jpeg", 2, "/p/out.jpeg"},
      {"/p/out.tar", 2, "/p/out.tar.hdr"},
      {"/p/scene.night", 0, "/p/scene.night.jpg"},
  };
  for (const Case& c : cases) EXPECT_EQ(qt::CompleteSaveName(c.chosen, kChoices, c.selected), c.expected) << c.chosen;
}

class QtDialogs : public UiThreadTest {
 protected:
  // Answers the next modal file dialog with `answer` once it is up.
  void WhenDialogShows(std::function<void(QFileDialog&)> answer) {
    auto* timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, [timer, answer] {
      if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
        timer->stop();
        timer->deleteLater();
        answer(*dialog);
      }
    });
    timer->start(10);
  }

  TemporaryDirectory dir;
  QtFilePickerService service;
};

TEST_F(QtDialogs, OpenDialogYieldsTheSelectedFileOrNone) {
  // The file is written so the dialog has a real file to select.
  WriteFile(dir / "memorial.hdr", "x");
  OpenPickerRequest request{PickerViewMode::Thumbnail, PickerLocationId::PicturesLibrary, {L".hdr"}};
  WhenDialogShows([&](QFileDialog& dialog) {
    EXPECT_EQ(dialog.nameFilters(), QStringList{"Images (*.hdr *.HDR)"});
    dialog.selectFile(QString::fromStdString((dir / "memorial.hdr").string()));
    static_cast<QDialog&>(dialog).accept();  // QFileDialog::accept is protected
  });
  auto picked = service.PickOpenFileAsync(request);
  ASSERT_TRUE(WaitFor(picked));
  ASSERT_TRUE(picked.GetResults());
  EXPECT_EQ(picked.GetResults()->Path(), dir / "memorial.hdr");

  // Dismissing the dialog yields an empty result rather than an error.
  WhenDialogShows([](QFileDialog& dialog) { dialog.reject(); });
  auto dismissed = service.PickOpenFileAsync(request);
  ASSERT_TRUE(WaitFor(dismissed));
  EXPECT_FALSE(dismissed.GetResults());
}

// The second filter (".png") is selected and the bare name "result" is entered; the completed path
// must therefore end in ".png".
TEST_F(QtDialogs, SaveDialogSuggestsTheNameAndCompletesTheType) {
  SavePickerRequest request{PickerLocationId::PicturesLibrary, L"memorial_glare", kChoices};
  WhenDialogShows([&](QFileDialog& dialog) {
    dialog.selectNameFilter(qt::SaveFilters(kChoices)[1]);
    dialog.setDirectory(QString::fromStdString(dir.Path().string()));
    dialog.selectFile("result");
    static_cast<QDialog&>(dialog).accept();  // QFileDialog::accept is protected
  });
  auto picked = service.PickSaveFileAsync(request);
  ASSERT_TRUE(WaitFor(picked));
  ASSERT_TRUE(picked.GetResults());
  EXPECT_EQ(picked.GetResults()->Path(), dir / "result.png");
}

// A home without the pictures folder: both dialogs start at home, the open
// dialog's name box empty, the save dialog's holding the suggested name.
TEST_F(QtDialogs, WithoutAPicturesFolderBothDialogsStartAtHome) {
  // HOME is pointed at the temporary folder, which has no Pictures folder. XDG_CONFIG_HOME is
  // unset so that no user-dirs configuration can name a pictures folder elsewhere. Both old values
  // are saved for restoring.
  const QByteArray home = qgetenv("HOME");
  const QByteArray config = qgetenv("XDG_CONFIG_HOME");
  qputenv("HOME", QByteArray::fromStdString(dir.Path().string()));
  qunsetenv("XDG_CONFIG_HOME");
  // Both sides are compared as canonical paths, since the temporary folder's path may pass through
  // links.
  const QString expected = QDir(QString::fromStdString(dir.Path().string())).canonicalPath();
  ASSERT_FALSE(std::filesystem::exists(dir / "Pictures"));
  struct Seen {
    QString folder;
    QString name;
  };
  // Returns a dialog answer that records the folder and the name box into `seen` and then
  // dismisses the dialog. `seen` is captured by reference, so it must outlive the dialog.
  const auto answer = [](Seen& seen) {
    return [&seen](QFileDialog& dialog) {
      seen.folder = dialog.directory().canonicalPath();
      if (auto* edit = dialog.findChild<QLineEdit*>("fileNameEdit")) seen.name = edit->text();
      dialog.reject();
    };
  };
  Seen open;
  WhenDialogShows(answer(open));
  auto opened = service.PickOpenFileAsync({PickerViewMode::Thumbnail, PickerLocationId::PicturesLibrary, {L".hdr"}});
  // The outcomes are kept in flags and asserted only after the environment is restored, so a
  // failed assertion cannot return early and leave HOME changed.
  const bool openEnded = WaitFor(opened);
  Seen save;
  WhenDialogShows(answer(save));
  auto saved = service.PickSaveFileAsync({PickerLocationId::PicturesLibrary, L"memorial_glare", kChoices});
  const bool saveEnded = WaitFor(saved);
  qputenv("HOME", home);
  // isNull tells an unset variable apart from one set to an empty value, so each is restored as it
  // was.
  if (config.isNull()) {
    qunsetenv("XDG_CONFIG_HOME");
  } else {
    qputenv("XDG_CONFIG_HOME", config);
  }
  ASSERT_TRUE(openEnded && saveEnded);
  EXPECT_EQ(open.folder, expected);
  EXPECT_EQ(open.name, QString());
  EXPECT_EQ(save.folder, expected);
  // The suggested name gets ".jpg", the first extension of the first choice.
  EXPECT_EQ(save.name, QString("memorial_glare.jpg"));
}

}  // namespace
