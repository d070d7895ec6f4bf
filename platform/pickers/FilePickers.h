// The open and save pickers in the platform's shape: set the properties, then
// pick; the operation yields the chosen file or none.
#pragma once

#include <string>
#include <vector>

#include "platform/pickers/FilePickerService.h"

namespace Windows::Storage::Pickers {

class FileOpenPicker {
 public:
  PickerViewMode ViewMode() const { return request_.viewMode; }
  void ViewMode(PickerViewMode mode) { request_.viewMode = mode; }
  PickerLocationId SuggestedStartLocation() const { return request_.startLocation; }
  void SuggestedStartLocation(PickerLocationId location) { request_.startLocation = location; }
  // Extensions with their dots, appended in the order to offer them.
  std::vector<std::wstring>& FileTypeFilter() { return request_.fileTypeFilter; }

  Windows::Foundation::IAsyncOperation<PickedFile> PickSingleFileAsync() const;

 private:
  OpenPickerRequest request_;
};

class FileSavePicker {
 public:
  PickerLocationId SuggestedStartLocation() const { return request_.startLocation; }
  void SuggestedStartLocation(PickerLocationId location) { request_.startLocation = location; }
  // The type list keeps the order of insertion; inserting a label again replaces its extensions.
  void InsertFileTypeChoice(const std::wstring& label, std::vector<std::wstring> extensions);
  const std::vector<FileTypeChoice>& FileTypeChoices() const { return request_.fileTypeChoices; }
  const std::wstring& SuggestedFileName() const { return request_.suggestedFileName; }
  void SuggestedFileName(std::wstring name) { request_.suggestedFileName = std::move(name); }

  Windows::Foundation::IAsyncOperation<PickedFile> PickSaveFileAsync() const;

 private:
  SavePickerRequest request_;
};

}  // namespace Windows::Storage::Pickers
