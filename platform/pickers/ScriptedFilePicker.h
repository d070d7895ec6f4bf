// A picker service for tests: answers each pick with the next scripted answer
// (a file, or a dismissal; a dismissal when nothing is scripted) and keeps
// every request for inspection.
#pragma once

#include <deque>
#include <filesystem>
#include <mutex>
#include <vector>

#include "platform/pickers/FilePickerService.h"

namespace Windows::Storage::Pickers {

class ScriptedFilePicker : public IFilePickerService {
 public:
  void Choose(std::filesystem::path path);
  void Cancel();

  Windows::Foundation::IAsyncOperation<PickedFile> PickOpenFileAsync(const OpenPickerRequest& request) override;
  Windows::Foundation::IAsyncOperation<PickedFile> PickSaveFileAsync(const SavePickerRequest& request) override;

  std::vector<OpenPickerRequest> OpenRequests() const;
  std::vector<SavePickerRequest> SaveRequests() const;

 private:
  PickedFile NextAnswer();

  mutable std::mutex mutex_;
  std::deque<PickedFile> answers_;
  std::vector<OpenPickerRequest> openRequests_;
  std::vector<SavePickerRequest> saveRequests_;
};

}  // namespace Windows::Storage::Pickers
