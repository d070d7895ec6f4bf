// Saving the displayed stage: the conversion into the save texture, the save
// picker, the write into the temporary folder and the move over the chosen file.
#include <cstdint>
#include <filesystem>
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
  std::pair<ComPtr<ID3D11Texture2D>, std::wstring> prepared;
  {
    concurrency::critical_section::scoped_lock lock(criticalSection);
    prepared = PrepareSaveTexture();
  }
  const std::wstring suggestedName = imageDetails.GetFileName() + prepared.second;
  saving = PickAndSaveTextureAsync(std::move(prepared.first), suggestedName)
               .Then([weak = selfAnchor.Get()](IAsyncOperation<HRESULT> saved) {
                 const std::shared_ptr<HdrPanel> self = weak.lock();
                 if (!self) return;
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
               });
}

std::pair<ComPtr<ID3D11Texture2D>, std::wstring> HdrPanel::PrepareSaveTexture() {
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
  const auto id = static_cast<DisplayOutputId>(outputParameters.displayOutput);
  for (const SavedStage& stage : kStages) {
    if (stage.id != id) continue;
    chosen = &(this->*stage.texture);
    suffix = stage.suffix;
  }
  if (id == DisplayOutputId::GlareOverlay) {
    const float g = outputParameters.glareIntensity;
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
  const bool inverse = outputParameters.inverseOutputGamma && chosen == &outputTexture;
  if (inverse && outputParameters.gammaCorrection) {
    textureOperations.DrawGammaCorrected(c, saveTexture, *chosen, 2.2f * 2.2f, false, 1.0f);
  } else if (!outputParameters.gammaCorrection) {
    textureOperations.DrawGammaCorrected(c, saveTexture, *chosen, 2.2f, false, 1.0f);
  } else {
    textureOperations.DrawTexture(c, saveTexture, *chosen);
  }
  return {ComPtr<ID3D11Texture2D>(saveTexture.GetTexture()), suffix};
}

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

  return picker.PickSaveFileAsync().Then(
      [weak = selfAnchor.Get(), texture = std::move(texture)](PickedFile chosen) -> IAsyncOperation<HRESULT> {
        const std::shared_ptr<HdrPanel> self = weak.lock();
        if (!chosen) return IAsyncOperation<HRESULT>::FromResult(E_ACCESSDENIED);
        if (!self) return IAsyncOperation<HRESULT>::FromResult(E_ABORT);
        const auto temporaryFolder = ApplicationData::Current().TemporaryFolder();
        // Joined as a path of the folder; a name that would reach outside it is refused there.
        const std::filesystem::path temporaryPath = temporaryFolder.PathOf(chosen->Name());
        if (Utf16Length(temporaryPath.wstring()) > kMaxPathLength) {
          return IAsyncOperation<HRESULT>::FromResult(E_FILENAME_TOO_LONG);
        }

        DirectX::ScratchImage scratch;
        HRESULT hr;
        {
          concurrency::critical_section::scoped_lock lock(self->criticalSection);
          hr = DirectX::CaptureTexture(self->device.Get(), self->context.Get(), texture.Get(), scratch);
        }
        if (FAILED(hr)) return IAsyncOperation<HRESULT>::FromResult(hr);
        const DirectX::Image* image = scratch.GetImage(0, 0, 0);
        if (!image) return IAsyncOperation<HRESULT>::FromResult(E_FAIL);
        hr = SaveImageByExtension(*image, chosen->FileType(), temporaryPath.wstring());
        if (FAILED(hr)) return IAsyncOperation<HRESULT>::FromResult(hr);
        scratch.Release();

        return temporaryFolder.GetFileAsync(chosen->Name())
            .Then([target = *chosen](StorageFile written) { return written.MoveAndReplaceAsync(target); })
            .Then([temporaryPath, target = chosen->Path()](IAsyncAction moved) {
              try {
                moved.GetResults();
              } catch (...) {
                // The written image must not stay in the temporary folder for
                // good, unless it already is the chosen file.
                std::error_code ignored;
                if (!std::filesystem::equivalent(temporaryPath, target, ignored)) {
                  std::filesystem::remove(temporaryPath, ignored);
                }
                throw;
              }
              return S_OK;
            });
      });
}

}  // namespace Lumivex
