/*
 * Holds the process's picker service behind a mutex and routes each picker's pick to it. A picker
 * passes its own request to whichever service is set at the moment of the pick, so the service can
 * be swapped between picks. With no service set, a pick does not throw; it returns an operation
 * that has already failed with E_UNEXPECTED.
 */
#include "platform/pickers/FilePickers.h"

#include <algorithm>
#include <mutex>

namespace Windows::Storage::Pickers {
namespace {

std::mutex serviceMutex;
std::shared_ptr<IFilePickerService> currentService;

template <class Pick>
Windows::Foundation::IAsyncOperation<PickedFile> WithService(Pick&& pick) {
  // The service is copied out under the lock, so the shared_ptr keeps it alive for the whole call
  // even if another thread replaces it meanwhile.
  if (auto service = GetFilePickerService()) return pick(*service);
  return Windows::Foundation::IAsyncOperation<PickedFile>::FromException(
      std::make_exception_ptr(HResultError(E_UNEXPECTED, "no file picker")));
}

}  // namespace

void SetFilePickerService(std::shared_ptr<IFilePickerService> service) {
  std::lock_guard lock(serviceMutex);
  currentService = std::move(service);
}

std::shared_ptr<IFilePickerService> GetFilePickerService() {
  std::lock_guard lock(serviceMutex);
  return currentService;
}

Windows::Foundation::IAsyncOperation<PickedFile> FileOpenPicker::PickSingleFileAsync() const {
  return WithService([&](IFilePickerService& service) { return service.PickOpenFileAsync(request_); });
}

void FileSavePicker::InsertFileTypeChoice(const std::wstring& label, std::vector<std::wstring> extensions) {
  auto& choices = request_.fileTypeChoices;
  // Labels match exactly, letter case included; a repeated label keeps its first position in the
  // list and takes only the new extensions.
  auto found = std::find_if(choices.begin(), choices.end(), [&](const FileTypeChoice& c) { return c.label == label; });
  if (found != choices.end())
    found->extensions = std::move(extensions);
  else
    choices.push_back({label, std::move(extensions)});
}

Windows::Foundation::IAsyncOperation<PickedFile> FileSavePicker::PickSaveFileAsync() const {
  return WithService([&](IFilePickerService& service) { return service.PickSaveFileAsync(request_); });
}

}  // namespace Windows::Storage::Pickers
