// The processing engine's one object: a swap-chain panel that owns the loaded
// image, every stage texture, the GPU resources of the stages, the copies of
// the user's parameters with their change flags, the image details and the
// log. The page reaches it only through the public methods below.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/ImageDetails.h"
#include "engine/ImageSizeLimit.h"
#include "engine/ParameterGroups.h"
#include "engine/PointerInteraction.h"
#include "engine/UpdateProgress.h"
#include "engine/glare/GlareGeometry.h"
#include "engine/lights/BlobDetection.h"
#include "engine/tonemapping/Mai11.h"
#include "engine/tonemapping/ToneMapMantiuk06.h"
#include "gpu/DirectXPanelBase.h"
#include "gpu/GpuFft.h"
#include "gpu/RenderTexture.h"
#include "gpu/TextureOperations.h"
#include "model/ImageDetailsView.h"
#include "model/ParameterViews.h"
#include "platform/async/AsyncOperation.h"
#include "platform/concurrency/Wait.h"
#include "platform/imaging/DirectXTex.h"
#include "platform/storage/StorageFile.h"
#include "platform/ui/PointerRoutedEventArgs.h"

namespace Lumivex {

using Windows::Foundation::IAsyncAction;
using Windows::Foundation::IAsyncOperation;
using Windows::Foundation::IAsyncOperationWithProgress;
// A storage file, or none (a dismissed picker, nothing handed in).
using StorageFileHandle = std::optional<Windows::Storage::StorageFile>;
using ProcessingOperation = IAsyncOperationWithProgress<bool, UpdateProgress>;
using ProgressReporter = Windows::Foundation::ProgressReporter<UpdateProgress>;

class HdrPanel : public DirectXPanels::DirectXPanelBase {
 public:
  explicit HdrPanel(QWidget* parent = nullptr);
  // Waits for the bodies still running on workers; queued continuations of a
  // destroyed panel do nothing.
  ~HdrPanel() override;

  // ---- the public interface, in order ----
  IAsyncAction InitializeAsync();
  IAsyncOperation<bool> LoadImageAsync();
  IAsyncOperation<bool> LoadImageFileAsync(StorageFileHandle file);
  void SaveImage();
  ProcessingOperation ProcessAsync(std::shared_ptr<ParametersView> parameters);
  ProcessingOperation ShowResultWithoutGlareAsync(std::shared_ptr<ParametersView> parameters);
  ProcessingOperation ShowResultWithGlareAsync(std::shared_ptr<ParametersView> parameters);
  ProcessingOperation StartAnimationAsync(std::shared_ptr<ParametersView> parameters);
  ProcessingOperation RunFlickerAnimationAsync(std::shared_ptr<ParametersView> parameters);
  // UI thread only. Hovers are handled from the UI thread's queue, the newest
  // position first: however fast events arrive while a stage holds the panel
  // lock, at most one hover waits, and it waits on a worker.
  void OnPointer(QObject* sender, ui::PointerRoutedEventArgs& args);
  void SetAnimationRunning(bool running) { animationRunning = running; }
  void SetPointerRadius(int32_t radius) { pointerRadius = radius; }
  std::shared_ptr<ImageDetailsView> GetImageDetailsView() const;
  std::wstring GetLog() const;
  // The window is closing (UI thread): no stage starts any more, work waiting
  // for the panel lock is dropped, and the bodies still running end with
  // their current stage, so that the destructor waits no longer than that.
  void Close();
  // Runs `onUi` on the UI thread once no body runs on a worker any more, at
  // once when none does; it never waits. For a closed panel that is then
  // destroyed without its destructor waiting. Dropped with the panel.
  void WhenIdle(std::function<void()> onUi);

  // Ticks of 100 ns since 1970-01-01 UTC, the clock of the log and the timings.
  static int64_t CurrentTicks();

 protected:
  // What the destructor does first: no continuation reaches the panel any
  // more, it closes, and the bodies still running on workers end. Those
  // bodies call the panel virtually, so a subclass destructor calls it
  // before its own members go.
  void EndWorkers();

  // ---- device handling ----
  void CreateDeviceResources() override;
  void CreateSizeDependentResources() override;
  void HandleDeviceLost() override;
  void Render() override;
  // Only the newest size waits, and it waits on a worker while a stage holds the lock.
  void HandleSizeChanged(ui::SwapChainPanel& sender, const ui::SizeChangedEventArgs& args) override;

  // The panel lock, taken by every reader of the parameters: once it holds
  // the lock it applies the newest snapshot a request left pending, so no
  // reader sees values older than the newest request made before it.
  class LockedPanel {
   public:
    explicit LockedPanel(HdrPanel& panel);
    ~LockedPanel() { panel.criticalSection.unlock(); }
    LockedPanel(const LockedPanel&) = delete;
    LockedPanel& operator=(const LockedPanel&) = delete;

   private:
    HdrPanel& panel;
  };

  // Work of the UI thread that needs the panel lock. `before` runs first
  // without it (false: the lock is not needed after all, `locked` is
  // skipped), `locked` under it, `unlocked` after it on the same thread,
  // then `onUi` on the UI thread. At once when there is no `before`, the
  // lock is free and no earlier such work is outstanding; otherwise on a
  // worker that waits for the lock, with `onUi` queued back in the order of
  // the calls. After Close, or when taking the lock fails, the work is
  // dropped and `dropped` runs instead. None of them may throw.
  struct LockedWork {
    std::function<bool()> before;
    std::function<void()> locked;
    std::function<void()> unlocked;
    std::function<void()> onUi;
    std::function<void()> dropped;
    // Work that takes long even with the lock free runs on a worker too.
    bool offUiThread = false;
  };
  void RunWithPanelLock(LockedWork work);
  // Raised between stages once the panel closes; the bodies end on it.
  struct Closed {};
  void StopIfClosed() const {
    if (closing) throw Closed{};
  }

  // ---- log ----
  void WriteLog(int64_t ticks, const std::wstring& message);
  // `message`, then ": " and what the error says when it says anything.
  void LogException(const std::wstring& message, const std::exception_ptr& error);

  // ---- initialisation ----
  void InitializePanel();
  // The parallel jobs of device-resource creation; a stage adds its own.
  std::vector<std::function<void()>> DeviceLoadingJobs();

  // ---- opening ----
  // The image of an open in progress: read and uploaded, not yet in use.
  struct PendingImage {
    SourceRenderTexture source;
    ImageDetails details;
  };
  // The image-size textures, made together and swapped in together.
  struct ImageTextures;
  // The file an open reads: normally its own copy in the temporary folder,
  // removed afterwards; the user's file itself when that already is the
  // copy's path, and then never removed.
  struct OpenedFile {
    StorageFileHandle file;
    bool isCopy = true;
  };
  IAsyncOperation<bool> LoadImageChainAsync(IAsyncOperation<OpenedFile> opened);
  static IAsyncOperation<OpenedFile> CopyToTemporaryFolderAsync(StorageFileHandle file);
  // Removes `copy` after a successful upload unless `isCopy` is false.
  HRESULT LoadSourceTexture(SourceRenderTexture& source, ImageDetails* details, const StorageFileHandle& copy,
                            bool isCopy = true);
  // The first image of the file, in a format the stages sample as float and
  // of a size the device can process, once the device is ready; `why` gets
  // the reason of a refused size.
  HRESULT ReadImageFile(const StorageFileHandle& copy, DirectX::ScratchImage& scratch, std::wstring* why = nullptr);
  // What the device can hold, when tests set it; otherwise the device's own figures.
  std::optional<DeviceCapacity> deviceCapacity;
  DeviceCapacity Capacity();
  // The caller holds the panel lock.
  HRESULT UploadSourceTexture(SourceRenderTexture& source, ImageDetails* details, const DirectX::ScratchImage& scratch,
                              const Windows::Storage::StorageFile& copy);
  // Logs the outcome; on success makes the pending image the panel's. False
  // when the open failed or was cancelled; raises when the image-size
  // textures cannot be made, and the previous image then stays in use.
  bool OnImageLoaded(HRESULT hr, const PendingImage& image, const std::wstring& why = {});
  // The parts of OnImageLoaded: the failure's log line; the switch to the
  // image, under the panel lock held by the caller (raises and logs when the
  // textures cannot be made), which returns why its glare is left out (empty
  // when it runs); its log lines and the panel's size.
  void LogLoadFailure(HRESULT hr, const std::wstring& why = {});
  std::wstring InstallImage(const PendingImage& image);
  void ImageInstalled(const PendingImage& image, const std::wstring& glareLeftOutReason);
  // Raises with the code of the first texture that cannot be made.
  ImageTextures CreateImageResources(uint32_t width, uint32_t height);
  void InstallImageTextures(ImageTextures& textures);
  // Frees the device memory kept for reuse, after an open that failed once it
  // had made textures.
  void GiveBackDeviceMemory();
  // Waits for an initialisation in flight; false when the device is not ready.
  bool WaitForInitialization();

  // ---- processing ----
  bool RunProcessing(const ProgressReporter& reporter);
  // Where a run waits, after its first report and before it waits for the
  // panel lock; tests hold it there to order it behind other work.
  std::function<void()> runStartGate;
  // Where each light source's glare waits before it takes the panel lock;
  // tests land an open there.
  std::function<void()> lightSourceGate;
  // Where an open's read waits before it reads the file; tests hold it there.
  std::function<void()> readGate;
  void UpdateOutputParameters(const ParameterView_Output& output);
  void UpdateGlareParameters(const ParameterView_Glare& glare);
  void UpdateBlobParameters(const ParameterView_Blob& blob);
  void UpdateMantiuk06Parameters(const ParameterView_Mantiuk06& mantiuk06);
  // Copies all four groups; the caller holds the panel lock.
  void CopyParameters(const ParametersView& parameters, uint64_t sequence);
  // Copies the newest snapshot the UI thread left behind, if no newer one was
  // copied since; the caller holds the panel lock.
  void CopyPendingParameters();
  void ComputeImageStatistics(const ProgressReporter& reporter, UpdateProgress& progress);

  // ---- tone mapping ----
  void ToneMapMantiuk06(const ProgressReporter& reporter, UpdateProgress& progress, RenderTexture& target,
                        const IRenderTexture& source);
  void ToneMapMai11(const ProgressReporter& reporter, UpdateProgress& progress, RenderTexture& target,
                    const IRenderTexture& source);
  void ApplyColorMap(RenderTexture& target, const IRenderTexture& source);

  // ---- light sources ----
  void LoadBlobShaders();
  void DetectBlobs(const ProgressReporter& reporter, UpdateProgress& progress, RenderTexture& blobMask,
                   RenderTexture& brightPixels, const IRenderTexture& input, const IRenderTexture& toneMapped);
  // image: the read-back bright-pixel image, W x H texels of four floats of
  // the image details' size (std::invalid_argument otherwise). Replaces the
  // light sources: their positions, luminances and masks, and their glare
  // flags, all on. A failure to write the diagnostic files is logged only.
  // The caller holds the panel lock.
  void ExtractLightSources(std::span<const float> image, std::vector<std::vector<float>>& maskImages);
  // ---- glare ----
  // The pupil and filter shaders and buffers, the FFT, then the eyelash image.
  void CreateGlareResources();
  // Adds the glare of `bright` (filtered by `glare`, rebuilt when needed) to
  // `base` into `target`; `convolved` keeps the glare alone. Takes the lock;
  // the Locked form expects the caller to hold it.
  void SimulateGlare(const ProgressReporter& reporter, UpdateProgress& progress, const IRenderTexture& target,
                     const RenderTexture& glare, const RenderTexture& aperture, const IRenderTexture& convolved,
                     const IRenderTexture& bright, const IRenderTexture& base);
  void SimulateGlareLocked(const ProgressReporter& reporter, UpdateProgress& progress, const IRenderTexture& target,
                           const RenderTexture& glare, const RenderTexture& aperture, const IRenderTexture& convolved,
                           const IRenderTexture& bright, const IRenderTexture& base);
  // For an image whose glare is left out: `target` gets the display image.
  // The caller holds the lock.
  void LeaveOutGlareLocked(const ProgressReporter& reporter, UpdateProgress& progress, const IRenderTexture& target);
  // One glare image per light source, and their sum over the tone-mapped image.
  void RenderLightSourceGlares(const ProgressReporter& reporter, UpdateProgress& progress);
  // The per-source loop over masks taken under the lock; the lock is not held.
  void RenderLightSourceMasks(const ProgressReporter& reporter, UpdateProgress& progress,
                              const std::vector<std::vector<float>>& masks, uint32_t width, uint32_t height,
                              bool showIntermediate);

  // ---- presentation ----
  // Draws and presents; the caller holds the panel lock.
  void ShowTexture(const IRenderTexture& texture, bool show);
  const IRenderTexture& SelectDisplayTexture();
  bool ShowResult(const ProgressReporter& reporter, bool withGlare);

  // ---- pointer interaction ----
  struct PointerSample {
    float x = 0.0f;
    float y = 0.0f;
    ui::VirtualKeyModifiers modifiers = ui::VirtualKeyModifiers::None;
  };
  // What a hover found and drew under the lock, for the markup and cursor.
  struct HoverOutcome {
    bool drawn = false;
    PointerSample sample;
    HoverResult hover;
    PointerActions actions;
    int32_t radius = 0;
  };
  void HandlePendingHover();
  // A run's per-source glare keeps its sum in the ping-pong textures across
  // its turns at the lock. A hover that would draw through them meanwhile
  // keeps its sample pending (true) and is handled once the run lets go.
  bool HoldBackHover(const PointerSample& sample);
  void HoldPingPongs();
  void ReleasePingPongs();
  // The hover test and the drawing; the caller holds the panel lock.
  void DrawHover(HoverOutcome& outcome);
  // The read-out, the circle and the cursor of a drawn hover; UI thread.
  void ShowHoverMarkup(const HoverOutcome& outcome);
  // A new image: the previous one's light sources, then (UI thread) its
  // read-out, circle and cursor, go.
  void ForgetHoverLocked();
  void ClearHoverMarkup();
  // The display image plus the clamped sum of the enabled sources' glare.
  // The Locked forms expect the caller to hold the panel lock.
  void RecomposeGlare(const std::vector<bool>& flags);
  void RecomposeGlareLocked(const std::vector<bool>& flags);
  void RenderGlareLensAt(float radius, float x, float y, const IRenderTexture& texture, bool useBrightPixels);
  void RenderGlareLensAtLocked(float radius, float x, float y, const IRenderTexture& texture, bool useBrightPixels);
  // The current result again, with or without glare as last shown.
  void PresentCurrentResult();
  void PresentCurrentResultLocked();

  // ---- animations ----
  bool RunAnimation(const ProgressReporter& reporter, void (HdrPanel::*animation)());
  void AnimateLightSources();
  void AnimateGlarePulse();
  // Draws the composite into outputTexture and both ping-pong textures and
  // presents it; returns how many light-source glare images it holds. The
  // frames are drawn from `composite`, the animation's own copy: the lock is
  // let go between frames, and a hover then uses the ping-pong textures.
  size_t ComposeAnimationBase(RenderTexture& composite);
  void PresentAnimationFrame(const IRenderTexture& texture);
  // Pacing of the animations: waits without the panel lock, presents with it.
  // Tests replace them; a null presenter shows the frame.
  std::function<void(unsigned int milliseconds)> animationWait = concurrency::wait;
  std::function<void(const IRenderTexture& frame)> animationPresenter;

  // ---- saving ----
  // What a save reads of the output settings.
  struct SaveSettings {
    int32_t displayOutput = 0;
    bool gammaCorrection = false;
    bool inverseOutputGamma = false;
    float glareIntensity = 0.0f;
  };
  // The texture of the displayed stage, converted for the file, and the
  // suffix of the suggested name. The caller holds the panel lock.
  std::pair<Microsoft::WRL::ComPtr<ID3D11Texture2D>, std::wstring> PrepareSaveTexture(const SaveSettings& settings);
  // The pixels a save writes, read back when Save is pressed: a file chosen
  // afterwards is then written without the device, also once the panel has
  // closed and abandoned it.
  struct SaveCapture;
  // The chain's HRESULT: E_ACCESSDENIED when no file was chosen. The file is
  // written on a worker that the panel waits for before it goes.
  IAsyncOperation<HRESULT> PickAndSaveTextureAsync(std::shared_ptr<SaveCapture> capture, std::wstring suggestedName);

  // ---- glare, internals ----
  // The glare filter image from the pupil model; the caller holds the lock.
  void CreateGlareFilter(const ProgressReporter& reporter, UpdateProgress& progress, const GlareSizes& sizes,
                         const RenderTexture& glare, const RenderTexture& aperture);
  void DrawPupil(const RenderTexture& pupil);
  // The glare of `bright` into `convolved`; the caller holds the lock.
  void ConvolveGlare(const ProgressReporter& reporter, UpdateProgress& progress, const GlareSizes& sizes,
                     const RenderTexture& glare, const IRenderTexture& convolved, const IRenderTexture& bright);

  // ---- members, in declaration order ----
  std::wstringstream log;
  Microsoft::WRL::ComPtr<ID3D11RenderTargetView> backBufferTargetView;
  Microsoft::WRL::ComPtr<ID3D11DepthStencilView> backBufferDepthView;
  GlareParameters glareParameters;
  GpuFft fft;  // sized by the glare resources' loading job
  RenderTexture glareTexture;
  RenderTexture apertureTexture;
  RenderTexture convolvedGlareTexture;
  RenderTexture toneMappedTexture;
  RenderTexture localToneMappedTexture;
  RenderTexture pingPongTextures[2];
  std::vector<RenderTexture> lightSourceGlareTextures;
  RenderTexture displayTexture;
  RenderTexture animationFrameTexture;
  std::atomic<bool> glareFilterCreated{false};
  // The wavelength range's raise count when the filter was made.
  uint64_t glareFilterWavelengthRaises = 0;
  Microsoft::WRL::ComPtr<ID3D11ComputeShader> psfComputeShader;
  Microsoft::WRL::ComPtr<ID3D11ComputeShader> eComputeShader;
  Microsoft::WRL::ComPtr<ID3D11Buffer> pupilTransformBuffer;
  Microsoft::WRL::ComPtr<ID3D11Buffer> glareParameterBuffer;
  Microsoft::WRL::ComPtr<ID3D11InputLayout> pupilInputLayout;
  Microsoft::WRL::ComPtr<ID3D11Buffer> pupilVertexBuffer;
  Microsoft::WRL::ComPtr<ID3D11VertexShader> pupilVertexShader;
  Microsoft::WRL::ComPtr<ID3D11GeometryShader> pupilFiberGeometryShader;
  Microsoft::WRL::ComPtr<ID3D11PixelShader> pupilFiberPixelShader;
  Microsoft::WRL::ComPtr<ID3D11GeometryShader> pupilParticleGeometryShader;
  Microsoft::WRL::ComPtr<ID3D11PixelShader> pupilParticlePixelShader;
  // The particles' one sequence for the whole process, never reseeded.
  ParticleRandom particleRandom;
  // Read once at device creation; the aperture multiplies the pupil with it.
  std::filesystem::path eyelashImagePath;
  DirectX::ScratchImage eyelashImage;
  // The filter's spectrum at the convolution size, kept while the filter is
  // not rebuilt: every convolution of those calls would compute it again.
  RenderTexture glareSpectrumTextures[2];
  bool glareSpectrumValid = false;
  // Why the current image runs without its glare, set and logged by its
  // open: empty when the device can make the glare's textures.
  std::wstring glareLeftOut;
  BlobParameters blobParameters;
  RenderTexture blobMaskTexture;
  RenderTexture brightPixelsTexture;
  BlobShaders blobShaders;
  SourceRenderTexture sourceTexture;
  RenderTexture inputTexture;
  std::atomic<bool> imageLoaded{false};
  ImageDetails imageDetails;
  OutputParameters outputParameters;
  Mantiuk06Parameters mantiuk06Parameters;
  Mantiuk06Shaders mantiuk06Shaders;
  // Where the global tone mapper announces its curve file.
  std::shared_ptr<ToneCurveNotice> toneCurveNotice;
  RenderTexture outputTexture;
  RenderTexture scratchTexture;
  RenderTexture saveTexture;
  // The chain of the latest save, from the picker to its log line, so that
  // its end can be awaited.
  IAsyncAction saving;
  TargetViewRenderTexture screenTarget{std::addressof(backBufferTargetView), std::addressof(backBufferDepthView),
                                       screenViewport};
  TextureOperations textureOperations;
  D3D11_VIEWPORT screenViewport{};
  std::vector<std::vector<std::pair<float, float>>> lightSourcePositions;
  std::vector<std::vector<float>> lightSourceLuminances;
  std::vector<bool> lightSourceGlareEnabled;
  // The light-source clustering's seed; empty draws a fresh one for every
  // extraction. Fixed only where two builds' runs are compared.
  std::optional<uint64_t> clusteringSeed;
  // Held once: a render reading a set keeps it alive while a newer set replaces it.
  std::shared_ptr<std::vector<std::vector<float>>> lightSourceMaskImages =
      std::make_shared<std::vector<std::vector<float>>>();
  std::atomic<int32_t> pointerRadius{25};
  std::atomic<bool> animationRunning{false};
  std::atomic<bool> glareShown{true};
  mutable std::mutex logLock;
  // Guards writes of imageDetails (made under the panel lock as well) against
  // the copy the UI thread takes for the details view.
  mutable std::mutex detailsLock;
  // The newest pointer event not handled yet, and whether a hover that will
  // take it is on its way; the hover may run on a worker.
  std::mutex hoverLock;
  std::optional<PointerSample> pendingHover;
  bool hoverScheduled = false;
  // Per-source glare runs that hold the ping-pong textures, and whether a
  // hover was held back for them.
  int pingPongHolds = 0;
  bool hoverHeldBack = false;
  // The newest size not applied yet, likewise.
  std::mutex sizeLock;
  std::optional<ui::Size> pendingSize;
  bool sizeScheduled = false;

  // A request made while a stage holds the panel lock leaves its snapshot
  // here instead of waiting on the UI thread for the stage to end; the run it
  // starts copies it first. Numbered in request order, so an older snapshot
  // never replaces a newer one.
  std::mutex pendingParametersLock;
  std::shared_ptr<ParametersView> pendingParameters;
  uint64_t pendingSequence = 0;
  uint64_t parametersRequested = 0;  // UI thread only
  uint64_t parametersCopied = 0;     // under the panel lock
  // The newest snapshot of a request, for a save that waits for the lock.
  std::shared_ptr<ParametersView> newestParameters;  // UI thread only

  // Work of the UI thread waiting for the panel lock, in call order, and
  // whether a worker is taking it; `deferredOutstanding` counts the work
  // whose UI part has not run yet (UI thread only).
  std::mutex deferredLock;
  std::deque<LockedWork> deferredWork;
  bool deferredWorkerRunning = false;
  size_t deferredOutstanding = 0;
  std::atomic<bool> closing{false};

  // Raise counts of the change flags, so that a run clears only what nobody
  // raised again while it worked.
  ChangeTracker changes{glareParameters, blobParameters, outputParameters, mantiuk06Parameters};

 protected:
  // Counts the bodies running on workers, so the destructor can wait for them.
  class Activity {
   public:
    // The count stays raised while the returned handle lives.
    std::shared_ptr<void> Hold();
    // Until no body runs, nor any call the end of the last one made.
    void WaitIdle();
    // `call` runs on the thread that ends the last body, or here when none
    // runs; it must not reach the panel, whose destructor may be waiting for it.
    void WhenIdle(std::function<void()> call);

   private:
    std::mutex mutex;
    std::condition_variable idle;
    int running = 0;
    std::vector<std::function<void()>> onIdle;
  };

 private:
  // Runs `body` on a worker as an operation with progress, keeping the panel
  // and the snapshot until it ends.
  ProcessingOperation StartProcessingOperation(std::shared_ptr<ParametersView> parameters,
                                               std::function<bool(const ProgressReporter&)> body);
  void RunDeferredWork();

  Activity activity;
  // Set while an initialisation is in flight or done; opening waits on it.
  std::mutex initializationLock;
  std::condition_variable initializationEnded;
  bool initializationStarted = false;
  bool initializationRunning = false;
  // Weak handle for continuations queued on the UI thread; reset first.
  ui::WeakAnchor<HdrPanel> selfAnchor{this};
};

}  // namespace Lumivex
