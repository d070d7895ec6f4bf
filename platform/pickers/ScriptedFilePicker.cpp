/*
 * A test service: Choose and Cancel queue answers in order. Each pick records its request and
 * returns an already-completed operation holding the front answer. One mutex guards the queue and
 * both request lists.
 */
#include "platform/pickers/ScriptedFilePicker.h"

namespace Windows::Storage::Pickers {

void ScriptedFilePicker::Choose(std::filesystem::path path) {
  std::lock_guard lock(mutex_);
  answers_.emplace_back(StorageFile(std::move(path)));
}

void ScriptedFilePicker::Cancel() {
  std::lock_guard lock(mutex_);
  answers_.emplace_back(std::nullopt);
}

PickedFile ScriptedFilePicker::NextAnswer() {
  // The caller must already hold mutex_. An empty queue reads as a dismissal.
  if (answers_.empty()) return std::nullopt;
  PickedFile answer = std::move(answers_.front());
  answers_.pop_front();
  return answer;
}

Windows::Foundation::IAsyncOperation<PickedFile> ScriptedFilePicker::PickOpenFileAsync(
    const OpenPickerRequest& request) {
  std::lock_guard lock(mutex_);
  openRequests_.push_back(request);
  return Windows::Foundation::IAsyncOperation<PickedFile>::FromResult(NextAnswer());
}

Windows::Foundation::IAsyncOperation<PickedFile> ScriptedFilePicker::PickSaveFileAsync(
    const SavePickerRequest& request) {
  std::lock_guard lock(mutex_);
  saveRequests_.push_back(request);
  return Windows::Foundation::IAsyncOperation<PickedFile>::FromResult(NextAnswer());
}

std::vector<OpenPickerRequest> ScriptedFilePicker::OpenRequests() const {
  std::lock_guard lock(mutex_);
  // Returns a copy, so a test can inspect the requests while later picks go on appending.
  return openRequests_;
}

std::vector<SavePickerRequest> ScriptedFilePicker::SaveRequests() const {
  std::lock_guard lock(mutex_);
  return saveRequests_;
}

}  // namespace Windows::Storage::Pickers
