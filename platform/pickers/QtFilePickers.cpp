/*
 * Implements the picker service with Qt dialogs. Each pick copies its request into a task posted
 * to the UI thread's dispatcher and returns the operation at once. The task then builds the name
 * filters and the start folder from the request and runs the modal dialog. It completes the
 * operation with the chosen path, or with no file when the dialog returns an empty name. For a
 * save, a chosen name that carries none of the offered types is given the first extension of the
 * selected filter.
 */
#include "platform/pickers/QtFilePickers.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>
#include <cwctype>

#include "platform/async/QtDispatcher.h"

namespace Windows::Storage::Pickers {
namespace {

using Windows::Foundation::AsyncOperationSource;
using Windows::Foundation::IAsyncOperation;

// Each extension gives a lower-case and an upper-case pattern, so ".hdr" gives "*.hdr *.HDR".
// removeDuplicates drops repeats, both when the two cases agree (an extension without letters) and
// when the list repeats an extension.
QString Patterns(const std::vector<std::wstring>& extensions) {
  QStringList patterns;
  for (const std::wstring& extension : extensions) {
    const QString e = QString::fromStdWString(extension);
    patterns << "*" + e.toLower() << "*" + e.toUpper();
  }
  patterns.removeDuplicates();
  return patterns.join(' ');
}

std::wstring Lower(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  return text;
}

// Runs `show` (which returns the chosen path, empty when dismissed) on the UI
// thread's loop and completes the operation with its answer.
template <class Show>
IAsyncOperation<PickedFile> ShowLater(Show show) {
  AsyncOperationSource<PickedFile> source;
  Windows::Foundation::QtDispatcher dispatcher;
  // Any exception from the dialog code is caught and stored in the operation, so it reaches
  // whoever awaits the pick instead of escaping into the event loop.
  dispatcher.RunAsync([source, show] {
    try {
      const QString chosen = show();
      source.SetResult(chosen.isEmpty() ? PickedFile() : PickedFile(StorageFile(chosen.toStdString())));
    } catch (...) {
      source.SetException(std::current_exception());
    }
  });
  return source.Operation();
}

}  // namespace

namespace qt {

// The label is "Images" for every filter list, whatever the extensions are.
QString OpenFilter(const std::vector<std::wstring>& extensions) { return "Images (" + Patterns(extensions) + ")"; }

QStringList SaveFilters(const std::vector<FileTypeChoice>& choices) {
  QStringList filters;
  for (const FileTypeChoice& choice : choices)
    filters << QString::fromStdWString(choice.label) + " (" + Patterns(choice.extensions) + ")";
  return filters;
}

namespace {

QString KnownFolder(PickerLocationId location) {
  switch (location) {
    case PickerLocationId::PicturesLibrary:
      return QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    case PickerLocationId::DocumentsLibrary:
      return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    case PickerLocationId::Desktop:
      return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    case PickerLocationId::Downloads:
      return QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    case PickerLocationId::MusicLibrary:
      return QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
    case PickerLocationId::VideosLibrary:
      return QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
    case PickerLocationId::ComputerFolder:
      return QDir::rootPath();
    default:
      return QDir::homePath();
  }
}

}  // namespace

QString StartFolder(PickerLocationId location) {
  // A dialog given a folder that does not exist starts elsewhere (the working
  // directory) and takes the folder's name for a file name.
  const QString folder = KnownFolder(location);
  // writableLocation can return an empty string when the platform has no such folder. In that
  // case, or when the folder is missing, the dialog starts in the home folder; a user without a
  // Pictures folder, for example, starts there.
  return !folder.isEmpty() && QFileInfo(folder).isDir() ? folder : QDir::homePath();
}

std::filesystem::path CompleteSaveName(const std::filesystem::path& chosen, const std::vector<FileTypeChoice>& choices,
                                       size_t selectedChoice) {
  // Example with choices {PNG: [".png"]} and selection 0: "scan.PNG" matches ".png" and is
  // returned unchanged. "scan" has an empty type, so nothing matches and it becomes "scan.png".
  // "scan.tmp" becomes "scan.tmp.png".
  const std::wstring type = Lower(chosen.extension().wstring());
  for (const FileTypeChoice& choice : choices)
    for (const std::wstring& extension : choice.extensions)
      if (!type.empty() && Lower(extension) == type) return chosen;
  // A selection out of range, or a choice with no extensions, leaves the chosen name as it is.
  if (selectedChoice >= choices.size() || choices[selectedChoice].extensions.empty()) return chosen;
  std::filesystem::path completed = chosen;
  completed += choices[selectedChoice].extensions.front();
  return completed;
}

}  // namespace qt

QtFilePickerService::QtFilePickerService(QWidget* parent) : parent_(parent) {}

IAsyncOperation<PickedFile> QtFilePickerService::PickOpenFileAsync(const OpenPickerRequest& request) {
  // The request is captured by value because the dialog runs on a later turn of the loop. The
  // QPointer copy reads null if the parent widget is destroyed before then.
  return ShowLater([parent = parent_, request] {
    return QFileDialog::getOpenFileName(parent, "Open image", qt::StartFolder(request.startLocation),
                                        qt::OpenFilter(request.fileTypeFilter));
  });
}

IAsyncOperation<PickedFile> QtFilePickerService::PickSaveFileAsync(const SavePickerRequest& request) {
  return ShowLater([parent = parent_, request]() -> QString {
    const QStringList filters = qt::SaveFilters(request.fileTypeChoices);
    // value(0) gives an empty QString when there are no choices, so the dialog is given no
    // preselected filter.
    QString selected = filters.value(0);
    QString suggested = QString::fromStdWString(request.suggestedFileName);
    // The suggested name takes the first extension of the first choice, matching the filter that
    // is preselected above; "photo" becomes "photo.png".
    if (!request.fileTypeChoices.empty() && !request.fileTypeChoices.front().extensions.empty())
      suggested += QString::fromStdWString(request.fileTypeChoices.front().extensions.front());
    const QString start = QDir(qt::StartFolder(request.startLocation)).filePath(suggested);
    const QString chosen = QFileDialog::getSaveFileName(parent, "Save image", start, filters.join(";;"), &selected);
    if (chosen.isEmpty()) return chosen;
    // indexOf returns -1 when the dialog reports a filter that is not in the list; clamping to 0
    // treats that as the first choice.
    const auto index = static_cast<size_t>(std::max<qsizetype>(0, filters.indexOf(selected)));
    return QString::fromStdString(qt::CompleteSaveName(chosen.toStdString(), request.fileTypeChoices, index).string());
  });
}

}  // namespace Windows::Storage::Pickers
