// What a file picker is asked and answers. The picker classes hand their
// settings to the process's picker service: Qt file dialogs in the
// application, a scripted picker in tests.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/AsyncOperation.h"
#include "platform/storage/StorageFile.h"

namespace Windows::Storage::Pickers {

enum class PickerViewMode { List, Thumbnail };

enum class PickerLocationId {
  DocumentsLibrary,
  ComputerFolder,
  Desktop,
  Downloads,
  MusicLibrary,
  PicturesLibrary,
  VideosLibrary,
  Unspecified,
};

// One entry of a save picker's type list: a label and its extensions (with dots).
struct FileTypeChoice {
  std::wstring label;
  std::vector<std::wstring> extensions;
  bool operator==(const FileTypeChoice&) const = default;
};

struct OpenPickerRequest {
  PickerViewMode viewMode = PickerViewMode::List;
  PickerLocationId startLocation = PickerLocationId::Unspecified;
  std::vector<std::wstring> fileTypeFilter;  // extensions with dots, in order
};

struct SavePickerRequest {
  PickerLocationId startLocation = PickerLocationId::Unspecified;
  std::wstring suggestedFileName;
  std::vector<FileTypeChoice> fileTypeChoices;  // in the order inserted
};

// No file when the user dismissed the picker.
using PickedFile = std::optional<StorageFile>;

class IFilePickerService {
 public:
  virtual ~IFilePickerService() = default;
  virtual Windows::Foundation::IAsyncOperation<PickedFile> PickOpenFileAsync(const OpenPickerRequest& request) = 0;
  virtual Windows::Foundation::IAsyncOperation<PickedFile> PickSaveFileAsync(const SavePickerRequest& request) = 0;
};

// The process's picker service; without one every pick fails with E_UNEXPECTED.
void SetFilePickerService(std::shared_ptr<IFilePickerService> service);
std::shared_ptr<IFilePickerService> GetFilePickerService();

}  // namespace Windows::Storage::Pickers
