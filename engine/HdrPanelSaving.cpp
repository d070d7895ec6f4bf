// Saving the displayed stage: the conversion into the save texture, the save
// picker, the write into the temporary folder and the move over the chosen file.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>

#include "engine/FileExtensions.h"
#include "engine/HdrPanel.h"
#include "engine/ImageFiles.h"
#include "engine/PathLength.h"
#include "platform/pickers/FilePickers.h"
#include "platform/storage/ApplicationData.h"
#include "platform/storage/Win32Errors.h"

namespace Lumivex {

using Microsoft::WRL::ComPtr;
using Windows::Foundation::HResultFromException;
using Windows::Storage::ApplicationData;
using Windows::Storage::StorageFile;
using Windows::Storage::Pickers::FileSavePicker;
using Windows::Storage::Pickers::PickedFile;
using Windows::Storage::Pickers::PickerLocationId;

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
  auto prepared = std::make_shared<std::pair<ComPtr<ID3D11Texture2D>, std::wstring>>();
  LockedWork work;
  work.locked = [this, prepared, pressed] {
    // Done at once on the UI thread, no request came in between and the
    // panel's values are the newest; done later on a worker, requests made
    // after the press must not change what is saved.
    const SaveSettings settings =
        Windows::Foundation::IsWorkerPoolThread() && pressed
            ? *pressed
            : SaveSettings{outputParameters.displayOutput, outputParameters.gammaCorrection,
                           outputParameters.inverseOutputGamma, outputParameters.glareIntensity};
    *prepared = PrepareSaveTexture(settings);
    prepared->second = imageDetails.GetFileName() + prepared->second;
  };
  work.onUi = [this, prepared, done] {
    PickAndSaveTextureAsync(std::move(prepared->first), std::move(prepared->second))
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
            // A failed move or lookup of the written file is a failed save too.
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

struct Capture {
  DirectX::ScratchImage scratch;
  HRESULT hr = S_OK;
};

// Writes the captured image into the temporary folder and moves it over the
// chosen file; a written file that cannot be moved is removed again.
HRESULT WriteThroughTemporaryFile(const DirectX::ScratchImage& scratch, const StorageFile& target,
                                  const std::filesystem::path& temporaryPath) {
  const DirectX::Image* image = scratch.GetImage(0, 0, 0);
  if (!image) return E_FAIL;
  const HRESULT hr = SaveImageByExtension(*image, target.FileType(), temporaryPath.wstring());
  if (FAILED(hr)) return hr;
  try {
    ApplicationData::Current().TemporaryFolder().GetFile(target.Name()).MoveAndReplace(target);
  } catch (...) {
    // The written image must not stay in the temporary folder for good,
    // unless it already is the chosen file.
    std::error_code ignored;
    if (!std::filesystem::equivalent(temporaryPath, target.Path(), ignored)) {
      std::filesystem::remove(temporaryPath, ignored);
    }
    const HRESULT moved = HResultFromException(std::current_exception());
    return SUCCEEDED(moved) || moved == E_ACCESSDENIED ? E_FAIL : moved;
  }
  return S_OK;
}

}  // namespace

IAsyncOperation<HRESULT> HdrPanel::PickAndSaveTextureAsync(ComPtr<ID3D11Texture2D> texture,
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

  return picker.PickSaveFileAsync().Then([weak = selfAnchor.Get(),
                                          texture = std::move(texture)](PickedFile chosen) -> IAsyncOperation<HRESULT> {
    const std::shared_ptr<HdrPanel> self = weak.lock();
    if (!chosen) return IAsyncOperation<HRESULT>::FromResult(E_ACCESSDENIED);
    if (!self) return IAsyncOperation<HRESULT>::FromResult(E_ABORT);
    const auto temporaryFolder = ApplicationData::Current().TemporaryFolder();
    // Joined as a path of the folder; a name that would reach outside it is refused there.
    const std::filesystem::path temporaryPath = temporaryFolder.PathOf(chosen->Name());
    if (Utf16Length(temporaryPath.wstring()) > kMaxPathLength) {
      return IAsyncOperation<HRESULT>::FromResult(E_FILENAME_TOO_LONG);
    }

    // The capture waits for the lock on a worker while a stage holds it;
    // the file is then written there too, and its outcome comes back here.
    Windows::Foundation::AsyncOperationSource<HRESULT> written;
    auto capture = std::make_shared<Capture>();
    LockedWork work;
    work.locked = [panel = self.get(), capture, texture] {
      capture->hr = DirectX::CaptureTexture(panel->device.Get(), panel->context.Get(), texture.Get(), capture->scratch);
    };
    work.unlocked = [capture, target = *chosen, temporaryPath] {
      if (SUCCEEDED(capture->hr)) capture->hr = WriteThroughTemporaryFile(capture->scratch, target, temporaryPath);
      capture->scratch.Release();
    };
    work.onUi = [capture, written] { written.SetResult(capture->hr); };
    work.dropped = [written] { written.SetResult(E_ABORT); };
    self->RunWithPanelLock(std::move(work));
    return written.Operation();
  });
}

}  // namespace Lumivex
