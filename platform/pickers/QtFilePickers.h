// The application's picker service: Qt file dialogs, shown on the UI thread
// at the next turn of its event loop, so that a pick never blocks its caller.
#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <cstddef>
#include <filesystem>
#include <vector>

#include "platform/pickers/FilePickerService.h"

namespace Windows::Storage::Pickers {

class QtFilePickerService : public IFilePickerService {
 public:
  // `parent` (may be null) owns the dialogs; needs a QApplication.
  explicit QtFilePickerService(QWidget* parent = nullptr);

  Windows::Foundation::IAsyncOperation<PickedFile> PickOpenFileAsync(const OpenPickerRequest& request) override;
  Windows::Foundation::IAsyncOperation<PickedFile> PickSaveFileAsync(const SavePickerRequest& request) override;

 private:
  QPointer<QWidget> parent_;
};

// The dialog texts and the platform's rule for the chosen name, apart for tests.
namespace qt {

// One name filter of every extension, both letter cases: "Images (*.hdr *.HDR ...)".
QString OpenFilter(const std::vector<std::wstring>& extensions);
// One name filter a choice: "Portable Network Graphic (*.png *.PNG)".
QStringList SaveFilters(const std::vector<FileTypeChoice>& choices);
// The folder the location stands for (the user's pictures folder, ...).
QString StartFolder(PickerLocationId location);
// A chosen name keeps a type of any of the choices (letter case ignored);
// otherwise it gets the first extension of the selected choice.
std::filesystem::path CompleteSaveName(const std::filesystem::path& chosen, const std::vector<FileTypeChoice>& choices,
                                       size_t selectedChoice);

}  // namespace qt

}  // namespace Windows::Storage::Pickers
