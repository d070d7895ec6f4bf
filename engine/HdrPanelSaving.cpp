// Saving the displayed stage: the conversion into the save texture, the save
// picker, the write into the temporary folder and the move over the chosen file.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "engine/FileExtensions.h"
#include "engine/HdrPanel.h"
#include "engine/ImageFiles.h"
#include "engine/PathLength.h"
#include "platform/async/WorkerPool.h"
#include "platform/pickers/FilePickers.h"
#include "platform/storage/ApplicationData.h"
#include "platform/storage/FileReplacement.h"
#include "platform/storage/TemporaryCopies.h"
#include "platform/storage/Win32Errors.h"

namespace Lumivex {

using Microsoft::WRL::ComPtr;
using Windows::Foundation::HResultFromException;
using Windows::Storage::ApplicationData;
using Windows::Storage::StorageFile;
using Windows::Storage::Pickers::FileSavePicker;
using Windows::Storage::Pickers::PickedFile;
using Windows::Storage::Pickers::PickerLocationId;

struct HdrPanel::SaveCapture {
  DirectX::ScratchImage scratch;
  HRESULT hr = E_FAIL;
  std::wstring suggestedName;
};

void HdrPanel::SaveImage() {
  if (!imageLoaded) return;
  // What the newest request asked for when Save was pressed.
  std::optional<SaveSettings> pressed;
  if (newestParameters) {
    const ParameterView_Output& output = *newestParameters->Output();
    pressed = SaveSettings{static_cast<int32_t>(output.DisplayOutput()), output.GammaCorrection(),
                           output.InverseOutputGamma(), output.GlareIntensity()};
  }
  Windows::Foundation::AsyncOperationSource<void> done;
  saving = done.Operation();
  auto capture = std::make_shared<SaveCapture>();
  LockedWork work;
  work.locked = [this, capture, pressed] {
    // Done at once on the UI thread, no request came in between and the
    // panel's values are the newest; done later on a worker, requests made
    // after the press must not change what is saved.
    const SaveSettings settings =
        Windows::Foundation::IsWorkerPoolThread() && pressed
            ? *pressed
            : SaveSettings{outputParameters.displayOutput, outputParameters.gammaCorrection,
                           outputParameters.inverseOutputGamma, outputParameters.glareIntensity};
    auto [texture, suffix] = PrepareSaveTexture(settings);
    capture->suggestedName = imageDetails.GetFileName() + suffix;
    // Read back now, while the device is sure to serve it: a close while the
    // picker is open abandons the device, and the chosen file must still be written.
    capture->hr = DirectX::CaptureTexture(device.Get(), context.Get(), texture.Get(), capture->scratch);
  };
  work.onUi = [this, capture, done] {
    std::wstring suggestedName = std::move(capture->suggestedName);
    PickAndSaveTextureAsync(capture, std::move(suggestedName))
        .Then([weak = selfAnchor.Get(), done](IAsyncOperation<HRESULT> saved) {
          const std::shared_ptr<HdrPanel> self = weak.lock();
          if (!self) {
            done.SetResult();
            return;
          }
          HRESULT hr = E_FAIL;
          try {
            hr = saved.GetResults();
          } catch (...) {
            hr = HResultFromException(std::current_exception());
            if (SUCCEEDED(hr) || hr == E_ACCESSDENIED) hr = E_FAIL;
          }
          if (FAILED(hr) && hr != E_ACCESSDENIED) {
            self->WriteLog(CurrentTicks(), L"An error occurred while trying to save an image");
          }
          done.SetResult();
        });
  };
  work.dropped = [done] { done.SetResult(); };
  RunWithPanelLock(std::move(work));
}

std::pair<ComPtr<ID3D11Texture2D>, std::wstring> HdrPanel::PrepareSaveTexture(const SaveSettings& settings) {
  ID3D11DeviceContext* c = context.Get();
  struct SavedStage {
    DisplayOutputId id;
    RenderTexture HdrPanel::*texture;
    const wchar_t* suffix;
  };
  static constexpr SavedStage kStages[] = {
      {DisplayOutputId::BlobMask, &HdrPanel::blobMaskTexture, L"_blob-mask"},
      {DisplayOutputId::Overlay, &HdrPanel::brightPixelsTexture, L"_bright-pixels"},
      {DisplayOutputId::Aperture, &HdrPanel::apertureTexture, L"_aperture"},
      {DisplayOutputId::Glare, &HdrPanel::glareTexture, L"_glare"},
      {DisplayOutputId::GlareOverlay, &HdrPanel::scratchTexture, L"_glare-overlay"},
      {DisplayOutputId::TonemappedImage, &HdrPanel::toneMappedTexture, L"_tone-mapped"},
      {DisplayOutputId::Input, &HdrPanel::inputTexture, L""},
  };
  // Every other stage id saves the output, without a suffix.
  const RenderTexture* chosen = &outputTexture;
  std::wstring suffix;
  const auto id = static_cast<DisplayOutputId>(settings.displayOutput);
  for (const SavedStage& stage : kStages) {
    if (stage.id != id) continue;
    chosen = &(this->*stage.texture);
    suffix = stage.suffix;
  }
  if (id == DisplayOutputId::GlareOverlay) {
    const float g = settings.glareIntensity;
    textureOperations.ConstantMultiplication(c, scratchTexture, convolvedGlareTexture, glm::vec3(g, g, g));
  }
  // A square stage image is saved in its own size. A failure here shows as a
  // failed capture of the chain, which is logged.
  if (saveTexture.GetWidth() != chosen->GetWidth() || saveTexture.GetHeight() != chosen->GetHeight()) {
    saveTexture.Create(device.Get(), chosen->GetWidth(), chosen->GetHeight(), DXGI_FORMAT_R32G32B32A32_FLOAT,
                       DXGI_FORMAT_D24_UNORM_S8_UINT);
  }
  // The writers encode linear float with the sRGB curve; these exponents make
  // the file look as the screen does.
  const bool inverse = settings.inverseOutputGamma && chosen == &outputTexture;
  if (inverse && settings.gammaCorrection) {
    textureOperations.DrawGammaCorrected(c, saveTexture, *chosen, 2.2f * 2.2f, false, 1.0f);
  } else if (!settings.gammaCorrection) {
    textureOperations.DrawGammaCorrected(c, saveTexture, *chosen, 2.2f, false, 1.0f);
  } else {
    textureOperations.DrawTexture(c, saveTexture, *chosen);
  }
  return {ComPtr<ID3D11Texture2D>(saveTexture.GetTexture()), suffix};
}

namespace {

// Writes the captured image into a folder of this save's own in the temporary
// folder and moves it over the chosen file. The writer removes a file it could
// not write whole; a written file that cannot be moved goes with the folder.
// Either way the chosen file stays as it was.
HRESULT WriteThroughTemporaryFile(const DirectX::ScratchImage& scratch, const StorageFile& target) {
  const DirectX::Image* image = scratch.GetImage(0, 0, 0);
  if (!image) return E_FAIL;
  HRESULT hr = S_OK;
  std::optional<Windows::Storage::StorageFolder> folder;
  try {
    // The file the save reaches is fixed before the write: a link chosen
    // leads there, and stays a link.
    const StorageFile reached(Windows::Storage::ResolveLinks(target.Path()));
    folder = Windows::Storage::NewCopyFolder();
    const std::filesystem::path temporaryPath = folder->PathOf(target.Name());
    hr = SaveImageByExtension(*image, target.FileType(), temporaryPath.wstring());
    // A folder we may not write in is a failed save, not a dismissed picker.
    if (SUCCEEDED(hr)) StorageFile(temporaryPath).MoveAndReplace(reached);
  } catch (...) {
    hr = HResultFromException(std::current_exception());
    if (SUCCEEDED(hr)) hr = E_FAIL;
  }
  if (folder) Windows::Storage::RemoveCopyFolder(*folder);
  return hr == E_ACCESSDENIED ? E_FAIL : hr;
}

}  // namespace

IAsyncOperation<HRESULT> HdrPanel::PickAndSaveTextureAsync(std::shared_ptr<SaveCapture> capture,
                                                           std::wstring suggestedName) {
  FileSavePicker picker;
  picker.SuggestedStartLocation(PickerLocationId::PicturesLibrary);
  picker.InsertFileTypeChoice(L"Joint Photographic Experts Group", JpegExtensions);
  picker.InsertFileTypeChoice(L"Bitmap", BmpExtensions);
  picker.InsertFileTypeChoice(L"Portable Network Graphic", PngExtensions);
  picker.InsertFileTypeChoice(L"Tagged Image File Format", TiffExtensions);
  picker.InsertFileTypeChoice(L"Windows Media Photo", WmpExtensions);
  picker.InsertFileTypeChoice(L"HDR", HdrExtensions);
  picker.SuggestedFileName(suggestedName.empty() ? std::wstring(L"screenshot") : std::move(suggestedName));

  return picker.PickSaveFileAsync().Then(
      [weak = selfAnchor.Get(), capture = std::move(capture)](PickedFile chosen) -> IAsyncOperation<HRESULT> {
        const std::shared_ptr<HdrPanel> self = weak.lock();
        if (!chosen) return IAsyncOperation<HRESULT>::FromResult(E_ACCESSDENIED);
        if (!self) return IAsyncOperation<HRESULT>::FromResult(E_ABORT);
        if (FAILED(capture->hr)) return IAsyncOperation<HRESULT>::FromResult(capture->hr);
        const auto temporaryFolder = ApplicationData::Current().TemporaryFolder();
        // Joined as a path of the folder; a name that would reach outside it
        // is refused there. The limit counts the folder and the name alone,
        // whatever folder of its own the save then writes in.
        if (Utf16Length(temporaryFolder.PathOf(chosen->Name()).wstring()) > kMaxPathLength) {
          return IAsyncOperation<HRESULT>::FromResult(E_FILENAME_TOO_LONG);
        }

        // The file is written on a worker, whatever a close stops meanwhile: the
        // panel waits for it before it goes, and the program with it. Its
        // outcome comes back to the UI thread.
        Windows::Foundation::AsyncOperationSource<HRESULT> written;
        Windows::Foundation::RunOnWorkerPool(
            [capture, target = *chosen, written, dispatcher = self->Dispatcher(), hold = self->activity.Hold()] {
              const HRESULT hr = WriteThroughTemporaryFile(capture->scratch, target);
              capture->scratch.Release();
              dispatcher->RunAsync([written, hr] { written.SetResult(hr); });
            });
        return written.Operation();
      });
}

}  // namespace Lumivex
