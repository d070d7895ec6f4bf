// Opening an image file: the copy into the temporary folder, the read by file
// type, the upload of the first image, and the switch of the panel to it.
#include <exception>
#include <filesystem>

#include "engine/FileExtensions.h"
#include "engine/HdrPanel.h"
#include "engine/ImageFiles.h"
#include "engine/ImageSizeLimit.h"
#include "platform/async/AsyncOperation.h"
#include "platform/pickers/FilePickers.h"
#include "platform/storage/ApplicationData.h"
#include "platform/storage/TemporaryCopies.h"
#include "platform/storage/Win32Errors.h"

namespace Lumivex {

using Microsoft::WRL::ComPtr;
using Windows::Foundation::HResultFromException;
using Windows::Storage::ApplicationData;
using Windows::Storage::NameCollisionOption;
using Windows::Storage::StorageFile;

struct HdrPanel::ImageTextures {
  RenderTexture input;
  RenderTexture output;
  RenderTexture toneMapped;
  RenderTexture localToneMapped;
  RenderTexture blobMask;
  RenderTexture brightPixels;
  RenderTexture convolvedGlare;
  RenderTexture aperture;
  RenderTexture glare;
  RenderTexture scratch;
  RenderTexture save;
  RenderTexture pingPong[2];
  std::vector<RenderTexture> lightSourceGlare;
  RenderTexture display;
  RenderTexture animationFrame;
};

namespace {

// At most this many light sources per image, each with its own glare image.
constexpr size_t kLightSourceCount = 8;

// A copy that is not used is removed at once; its removal is not reported.
void DeleteQuietly(const StorageFileHandle& file) {
  if (!file) return;
  try {
    Windows::Storage::DeleteCopy(*file);
  } catch (...) {
  }
}

// The copy an open made, when the open ends before it read it.
template <class Copied>
void DeleteCopyOf(const Copied& copied) {
  try {
    const auto file = copied.GetResults();
    if (file.isCopy) DeleteQuietly(file.file);
  } catch (...) {
    // No copy was made.
  }
}

}  // namespace

IAsyncOperation<bool> HdrPanel::LoadImageAsync() {
  using namespace Windows::Storage::Pickers;
  FileOpenPicker picker;
  picker.ViewMode(PickerViewMode::Thumbnail);
  picker.SuggestedStartLocation(PickerLocationId::PicturesLibrary);
  for (const ExtensionList* list : {&HdrExtensions, &DdsExtensions, &TgaExtensions, &WicExtensions}) {
    picker.FileTypeFilter().insert(picker.FileTypeFilter().end(), list->begin(), list->end());
  }
  return LoadImageChainAsync(
      picker.PickSingleFileAsync().Then([](PickedFile picked) { return CopyToTemporaryFolderAsync(picked); }));
}

IAsyncOperation<bool> HdrPanel::LoadImageFileAsync(StorageFileHandle file) {
  return LoadImageChainAsync(CopyToTemporaryFolderAsync(std::move(file)));
}

IAsyncOperation<HdrPanel::OpenedFile> HdrPanel::CopyToTemporaryFolderAsync(StorageFileHandle file) {
  if (!file) return IAsyncOperation<OpenedFile>::FromResult(OpenedFile{});
  return Windows::Foundation::CreateAsync<OpenedFile>([file = std::move(*file)] {
    // A folder of this open's own: the copy of another open of a file of the
    // same name never takes its place, and only this open removes it.
    const Windows::Storage::StorageFolder folder = Windows::Storage::NewCopyFolder();
    try {
      return OpenedFile{file.Copy(folder, file.Name(), NameCollisionOption::ReplaceExisting), true};
    } catch (...) {
      std::error_code ignored;
      std::filesystem::remove(folder.Path(), ignored);
      throw;
    }
  });
}

IAsyncOperation<bool> HdrPanel::LoadImageChainAsync(IAsyncOperation<OpenedFile> opened) {
  return opened.Then([weak = selfAnchor.Get()](IAsyncOperation<OpenedFile> copied) -> IAsyncOperation<bool> {
    const std::shared_ptr<HdrPanel> self = weak.lock();
    if (!self) {
      DeleteCopyOf(copied);
      return IAsyncOperation<bool>::FromResult(false);
    }
    // What the steps hand on: the read, the upload and switch under the lock
    // (on a worker while a stage holds it), and the outcome on the UI thread.
    struct Open {
      IAsyncOperation<OpenedFile> copied;
      OpenedFile file;
      DirectX::ScratchImage scratch;
      PendingImage image;
      std::wstring glareLeftOut;
      HRESULT hr = S_OK;
      std::wstring why;
      std::exception_ptr failure;
    };
    auto open = std::make_shared<Open>();
    open->copied = std::move(copied);
    Windows::Foundation::AsyncOperationSource<bool> done;
    HdrPanel* panel = self.get();
    LockedWork work;
    // On a worker: a file that takes long to decode keeps the window answering.
    work.before = [panel, open] {
      try {
        if (panel->readGate) panel->readGate();
        open->file = open->copied.GetResults();
        open->hr = panel->ReadImageFile(open->file.file, open->scratch, &open->why);
      } catch (...) {
        // A file that cannot be copied (missing, a directory, a FIFO) is a
        // failed open like any other, never a cancelled one.
        open->hr = HResultFromException(std::current_exception());
        if (open->hr == E_ACCESSDENIED || SUCCEEDED(open->hr)) open->hr = E_FAIL;
      }
      // A failed or cancelled open has nothing to upload.
      return SUCCEEDED(open->hr);
    };
    work.locked = [panel, open] {
      open->hr = panel->UploadSourceTexture(open->image.source, &open->image.details, open->scratch, *open->file.file);
      if (SUCCEEDED(open->hr)) {
        try {
          open->glareLeftOut = panel->InstallImage(open->image);
          return;
        } catch (...) {
          open->failure = std::current_exception();
        }
      }
      open->image.source = SourceRenderTexture();
      panel->GiveBackDeviceMemory();
    };
    work.unlocked = [open] {
      open->scratch.Release();
      if (open->file.isCopy) DeleteQuietly(open->file.file);
    };
    work.onUi = [panel, open, done] {
      if (open->failure) {
        done.SetException(open->failure);
      } else if (FAILED(open->hr)) {
        done.SetResult(panel->OnImageLoaded(open->hr, open->image, open->why));
      } else {
        panel->ImageInstalled(open->image, open->glareLeftOut);
        done.SetResult(true);
      }
    };
    work.dropped = [open, done] {
      // Dropped before the read too, which is what takes the copy over.
      if (open->file.file) {
        if (open->file.isCopy) DeleteQuietly(open->file.file);
      } else {
        DeleteCopyOf(open->copied);
      }
      done.SetResult(false);
    };
    self->RunWithPanelLock(std::move(work));
    return done.Operation();
  });
}

// Read off the lock too: the device made last, not one a rebuild is replacing.
DeviceCapacity HdrPanel::Capacity() { return deviceCapacity ? *deviceCapacity : CapacityOf(CurrentDevice().Get()); }

HRESULT HdrPanel::ReadImageFile(const StorageFileHandle& copy, DirectX::ScratchImage& scratch, std::wstring* why) {
  if (!copy) return E_ACCESSDENIED;
  // The device is made by the initialisation; an open never races with it.
  if (!WaitForInitialization()) return E_FAIL;
  const DeviceCapacity capacity = Capacity();
  // Its run could only fail, or be ended for want of memory: it is not
  // uploaded, and what it was read into goes back at once.
  auto refused = [&](size_t width, size_t height) {
    const std::string problem = ImageSizeProblem(static_cast<uint32_t>(std::min<size_t>(width, UINT32_MAX)),
                                                 static_cast<uint32_t>(std::min<size_t>(height, UINT32_MAX)), capacity);
    if (problem.empty()) return false;
    scratch.Release();
    if (why) *why = std::wstring(problem.begin(), problem.end());
    return true;
  };
  // The header's size refuses an image before its pixels are decoded. A
  // header the reader cannot read fails the whole read the same way, so a
  // file that makes the decoder spin is not given a second turn.
  DirectX::TexMetadata header;
  if (const HRESULT read = ReadImageHeaderByExtension(header, copy->FileType(), copy->Path().wstring()); FAILED(read)) {
    return read;
  }
  if (refused(header.width, header.height)) return E_OUTOFMEMORY;
  const HRESULT hr = LoadImageByExtension(scratch, copy->FileType(), copy->Path().wstring());
  if (FAILED(hr)) return hr;
  const DirectX::Image* first = scratch.GetImage(0, 0, 0);
  if (!first || !first->pixels) return E_FAIL;
  // An integer image would upload and then read as black: refuse it as a file we cannot use.
  if (!IsSampledAsFloat(first->format)) return E_NOT_SUPPORTED;
  if (refused(first->width, first->height)) return E_OUTOFMEMORY;
  return hr;
}

HRESULT HdrPanel::UploadSourceTexture(SourceRenderTexture& source, ImageDetails* details,
                                      const DirectX::ScratchImage& scratch, const StorageFile& copy) {
  const DirectX::Image* first = scratch.GetImage(0, 0, 0);
  if (!first) return E_FAIL;
  const HRESULT hr =
      source.Create(device.Get(), static_cast<uint32_t>(first->width), static_cast<uint32_t>(first->height),
                    first->format, first->pixels, static_cast<uint32_t>(first->rowPitch));
  if (FAILED(hr)) return hr;
  if (details) {
    details->valid = false;
    details->Set(copy.Name(), copy.FileType(), static_cast<uint32_t>(first->width),
                 static_cast<uint32_t>(first->height), first->format);
  }
  return hr;
}

HRESULT HdrPanel::LoadSourceTexture(SourceRenderTexture& source, ImageDetails* details, const StorageFileHandle& copy,
                                    bool isCopy) {
  DirectX::ScratchImage scratch;
  HRESULT hr = ReadImageFile(copy, scratch);
  if (FAILED(hr)) return hr;
  {
    concurrency::critical_section::scoped_lock lock(criticalSection);
    hr = UploadSourceTexture(source, details, scratch, *copy);
  }
  if (FAILED(hr)) return hr;
  if (isCopy) DeleteQuietly(copy);
  return hr;
}

void HdrPanel::LogLoadFailure(HRESULT hr, const std::wstring& why) {
  if (hr == E_ACCESSDENIED) {
    WriteLog(CurrentTicks(), L"Image loading cancelled");
    return;
  }
  WriteLog(CurrentTicks(), L"An error occurred while trying to load an image" + (why.empty() ? L"" : L": " + why));
}

bool HdrPanel::OnImageLoaded(HRESULT hr, const PendingImage& image, const std::wstring& why) {
  if (FAILED(hr)) {
    LogLoadFailure(hr, why);
    return false;
  }
  std::wstring glareReason;
  {
    concurrency::critical_section::scoped_lock lock(criticalSection);
    glareReason = InstallImage(image);
  }
  ImageInstalled(image, glareReason);
  return true;
}

std::wstring HdrPanel::InstallImage(const PendingImage& image) {
  try {
    // Everything is made before anything is replaced, so a failure leaves the
    // previous image in use.
    ImageTextures textures = CreateImageResources(image.details.width, image.details.height);
    sourceTexture = image.source;
    {
      std::lock_guard guard(detailsLock);
      imageDetails = image.details;
    }
    InstallImageTextures(textures);
    ForgetHoverLocked();
    const std::string glareProblem = GlareSizeProblem(image.details.width, image.details.height, Capacity());
    glareLeftOut = std::wstring(glareProblem.begin(), glareProblem.end());
    changes.RaiseAllButGlare();
    imageLoaded = true;
    glareFilterCreated = false;
    return glareLeftOut;
  } catch (...) {
    GiveBackDeviceMemory();
    WriteLog(CurrentTicks(), L"An error occurred while trying to load an image");
    throw;
  }
}

void HdrPanel::GiveBackDeviceMemory() {
  // The device keeps released memory for textures of the same size to come;
  // those of a failed open would never come, and the memory would stay the
  // program's.
  ComPtr<IDXGIDevice3> dxgiDevice;
  if (device && SUCCEEDED(device.As(&dxgiDevice))) dxgiDevice->Trim();
}

void HdrPanel::ImageInstalled(const PendingImage& image, const std::wstring& glareLeftOutReason) {
  WriteLog(CurrentTicks(), L"Loaded image \"" + image.details.GetFileName() + image.details.fileType + L"\"");
  // Said with the open, not after the first run's tone mapping minutes later.
  if (!glareLeftOutReason.empty()) WriteLog(CurrentTicks(), L"The glare is left out: " + glareLeftOutReason);
  ClearHoverMarkup();
  // Outside the lock: a visible panel applies its size change on a worker, under the lock.
  resize(static_cast<int>(image.details.width), static_cast<int>(image.details.height));
}

HdrPanel::ImageTextures HdrPanel::CreateImageResources(uint32_t width, uint32_t height) {
  const uint32_t glareSide = 2 * std::min(width, height);
  uint32_t apertureSide = 1;
  while (apertureSide < glareSide) apertureSide *= 2;

  ImageTextures t;
  ID3D11Device* d = device.Get();
  auto create = [&](RenderTexture& texture, uint32_t w, uint32_t h, DXGI_FORMAT format) {
    ThrowIfFailed(texture.Create(d, w, h, format, DXGI_FORMAT_D24_UNORM_S8_UINT));
  };
  constexpr DXGI_FORMAT kImage = DXGI_FORMAT_R32G32B32A32_FLOAT;
  create(t.input, width, height, kImage);
  create(t.output, width, height, kImage);
  create(t.toneMapped, width, height, kImage);
  create(t.localToneMapped, width, height, kImage);
  create(t.blobMask, width, height, DXGI_FORMAT_R8_UNORM);
  create(t.brightPixels, width, height, kImage);
  create(t.convolvedGlare, width, height, kImage);
  create(t.aperture, apertureSide, apertureSide, DXGI_FORMAT_R32_FLOAT);
  create(t.glare, glareSide, glareSide, kImage);
  create(t.scratch, width, height, kImage);
  create(t.save, width, height, kImage);
  create(t.pingPong[0], width, height, kImage);
  create(t.pingPong[1], width, height, kImage);
  for (size_t i = 0; i < kLightSourceCount; ++i) create(t.lightSourceGlare.emplace_back(), width, height, kImage);
  create(t.display, width, height, kImage);
  create(t.animationFrame, width, height, kImage);
  return t;
}

void HdrPanel::InstallImageTextures(ImageTextures& t) {
  inputTexture = std::move(t.input);
  outputTexture = std::move(t.output);
  toneMappedTexture = std::move(t.toneMapped);
  localToneMappedTexture = std::move(t.localToneMapped);
  blobMaskTexture = std::move(t.blobMask);
  brightPixelsTexture = std::move(t.brightPixels);
  convolvedGlareTexture = std::move(t.convolvedGlare);
  apertureTexture = std::move(t.aperture);
  glareTexture = std::move(t.glare);
  scratchTexture = std::move(t.scratch);
  saveTexture = std::move(t.save);
  pingPongTextures[0] = std::move(t.pingPong[0]);
  pingPongTextures[1] = std::move(t.pingPong[1]);
  lightSourceGlareTextures = std::move(t.lightSourceGlare);
  displayTexture = std::move(t.display);
  animationFrameTexture = std::move(t.animationFrame);
}

}  // namespace Lumivex
