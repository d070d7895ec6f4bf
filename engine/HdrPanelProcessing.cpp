// The processing run: the parameter copy on the UI thread, then the stages in
// their fixed order on a worker, the presentation, and the run's log line.
#include <mutex>

#include "engine/HdrPanel.h"
#include "engine/LogText.h"

namespace Lumivex {

using Windows::Foundation::CreateAsync;

// The activity hold is taken here, when the operation is created on the caller's thread, so the
// panel counts the run as busy before the worker starts. Moving it into a local ties its release
// to the end of the body, whether it returns or throws, instead of to the lambda's destruction.
// The captured parameters keep the request's view alive for the whole run.
ProcessingOperation HdrPanel::StartProcessingOperation(std::shared_ptr<ParametersView> parameters,
                                                       std::function<bool(const ProgressReporter&)> body) {
  return CreateAsync<bool, UpdateProgress>([parameters = std::move(parameters), body = std::move(body),
                                            hold = activity.Hold()](const ProgressReporter& reporter) mutable {
    const std::shared_ptr<void> busy = std::move(hold);
    return body(reporter);
  });
}

// Throws before anything is recorded, so a request missing any group changes neither the sequence
// nor the stored parameters.
ProcessingOperation HdrPanel::ProcessAsync(std::shared_ptr<ParametersView> parameters) {
  if (!parameters || !parameters->Output() || !parameters->Glare() || !parameters->Blob() || !parameters->Mantiuk06()) {
    throw HResultError(E_POINTER, "a processing request needs all four parameter groups");
  }
  // Requests are numbered in arrival order; the numbers let a late copy tell whether values it
  // holds are older or newer than those already copied.
  const uint64_t sequence = ++parametersRequested;
  newestParameters = parameters;
  // The copy runs under the panel lock, which a stage may hold for seconds:
  // rather than keep the window from answering, a busy lock hands the copy
  // to the run.
  if (std::unique_lock lock(criticalSection, std::try_to_lock); lock.owns_lock()) {
    CopyParameters(*parameters, sequence);
  } else {
    // A newer busy request overwrites an older pending one: if requests 5 and 6 both find the lock
    // held, only 6 stays, and whichever run copies first takes 6's values.
    std::lock_guard guard(pendingParametersLock);
    pendingParameters = parameters;
    pendingSequence = sequence;
  }
  return StartProcessingOperation(std::move(parameters),
                                  [this](const ProgressReporter& reporter) { return RunProcessing(reporter); });
}

// Expects the panel lock held by the caller: ProcessAsync calls it under the try-lock, and the
// stages call it through CopyPendingParameters inside their locked blocks.
void HdrPanel::CopyParameters(const ParametersView& parameters, uint64_t sequence) {
  UpdateOutputParameters(*parameters.Output());
  UpdateGlareParameters(*parameters.Glare());
  UpdateBlobParameters(*parameters.Blob());
  UpdateMantiuk06Parameters(*parameters.Mantiuk06());
  parametersCopied = sequence;
  std::lock_guard guard(pendingParametersLock);
  // A pending request newer than this copy is kept, so that a later stage can still pick it up.
  if (pendingSequence <= sequence) pendingParameters.reset();
}

void HdrPanel::CopyPendingParameters() {
  std::shared_ptr<ParametersView> pending;
  uint64_t sequence = 0;
  {
    std::lock_guard guard(pendingParametersLock);
    // Nothing to do when no request waits or the waiting one is not newer than the last copy; a
    // pending 6 after a copied 6 is skipped.
    if (!pendingParameters || pendingSequence <= parametersCopied) return;
    pending = pendingParameters;
    sequence = pendingSequence;
  }
  // Called after the guard's scope ends because CopyParameters takes the same mutex itself.
  CopyParameters(*pending, sequence);
}

void HdrPanel::UpdateOutputParameters(const ParameterView_Output& output) {
  OutputParameters& p = outputParameters;
  if (StoreIfDifferent(p.gammaCorrection, output.GammaCorrection())) changes.Raise(kGammaCorrectionChanged);
  // The display output is stored as a plain integer, the form SaveImage later turns back into a
  // stage id.
  if (StoreIfDifferent(p.displayOutput, static_cast<int32_t>(output.DisplayOutput()))) {
    changes.Raise(kDisplayOutputChanged);
  }
  if (StoreIfDifferent(p.showIntermediateResults, output.ShowIntermediateResults())) {
    changes.Raise(kShowIntermediateResultsChanged);
  }
  if (StoreIfDifferent(p.glareIntensity, output.GlareIntensity())) changes.Raise(kGlareIntensityChanged);
  if (StoreIfDifferent(p.inverseOutputGamma, output.InverseOutputGamma())) changes.Raise(kInverseOutputGammaChanged);
  if (StoreIfDifferent(p.selectedColorMap, output.SelectedColorMap())) changes.Raise(kSelectedColorMapChanged);
  if (StoreIfDifferent(p.colorMapReversed, output.ColorMapReversed())) changes.Raise(kColorMapReversedChanged);
}

void HdrPanel::UpdateGlareParameters(const ParameterView_Glare& glare) {
  // One flag covers both wavelengths; both values are compared and stored.
  const bool fromChanged = StoreIfDifferent(glareParameters.wavelengthFrom, glare.WavelengthFrom());
  const bool toChanged = StoreIfDifferent(glareParameters.wavelengthTo, glare.WavelengthTo());
  if (fromChanged || toChanged) changes.Raise(kWavelengthChanged);
}

void HdrPanel::UpdateBlobParameters(const ParameterView_Blob& blob) {
  if (StoreIfDifferent(blobParameters.blobThreshold, blob.BlobThreshold())) changes.Raise(kBlobThresholdChanged);
  if (StoreIfDifferent(blobParameters.lightThreshold, blob.LightThreshold())) changes.Raise(kLightThresholdChanged);
}

void HdrPanel::UpdateMantiuk06Parameters(const ParameterView_Mantiuk06& mantiuk06) {
  if (StoreIfDifferent(mantiuk06Parameters.contrastFactor, mantiuk06.ContrastFactor())) {
    changes.Raise(kContrastFactorChanged);
  }
}

bool HdrPanel::RunProcessing(const ProgressReporter& reporter) {
  // Reported before the lock is waited for, so the page hears of the request at once.
  UpdateProgress progress;
  // A default progress report goes out before the gate and the lock.
  reporter.Report(progress);
  if (runStartGate) runStartGate();
  // A close that came before the run began ends it here with false, before any stage or lock.
  if (closing) return false;
  // The raises seen so far belong to this run; later ones survive its end.
  ChangeTracker::RaiseCounts started;
  {
    LockedPanel lock(*this);
    // Counts are read under the panel lock so that they match the flags the stages will see.
    started = changes.Counts();
  }
  // Without a loaded image the run reports false and leaves the raised flags for the next one.
  if (!loadingComplete || !imageLoaded) return false;

  const int64_t t0 = CurrentTicks();
  try {
    // Each StopIfClosed between stages throws Closed on a close; the first catch turns that into
    // false, so a closed run writes no log line.
    StopIfClosed();
    progress.Status = L"StatusLoadingString";
    ComputeImageStatistics(reporter, progress);

    // Local tone mapping, then global tone mapping and the colour map.
    StopIfClosed();
    progress.Status = L"StatusTonemappingString";
    const int64_t t1 = CurrentTicks();
    ToneMapMantiuk06(reporter, progress, localToneMappedTexture, inputTexture);
    const int64_t t2 = CurrentTicks();
    StopIfClosed();
    progress.Status = L"StatusTonemappingMai";
    const int64_t t3 = CurrentTicks();
    ToneMapMai11(reporter, progress, toneMappedTexture, inputTexture);
    const int64_t t4 = CurrentTicks();
    StopIfClosed();
    ApplyColorMap(displayTexture, toneMappedTexture);

    // Blob detection, the glare of each light source, the glare of all bright pixels.
    StopIfClosed();
    progress.Status = L"StatusBlobdetectionString";
    const int64_t t5 = CurrentTicks();
    DetectBlobs(reporter, progress, blobMaskTexture, brightPixelsTexture, inputTexture, toneMappedTexture);
    const int64_t t6 = CurrentTicks();
    StopIfClosed();
    const int64_t t7 = CurrentTicks();
    RenderLightSourceGlares(reporter, progress);
    const int64_t t8 = CurrentTicks();
    StopIfClosed();
    progress.Status = L"StatusGlaringString";
    SimulateGlare(reporter, progress, outputTexture, glareTexture, apertureTexture, convolvedGlareTexture,
                  brightPixelsTexture, toneMappedTexture);

    StopIfClosed();
    progress.Status = L"StatusDisplayingString";
    // Display progress is reported at half before Render and full after it.
    progress.DisplayingProgress = 50.0;
    reporter.Report(progress);
    Render();
    progress.Status = L"StatusDoneString";
    progress.DisplayingProgress = 100.0;
    reporter.Report(progress);
    // t9 closes the run's total from t0; the pairs around Mantiuk06, Mai11, blob detection and the
    // light-source glares give the four stage times, and SimulateGlare is counted only in the
    // total.
    const int64_t t9 = CurrentTicks();

    GlareParameters glare;
    BlobParameters blob;
    OutputParameters output;
    Mantiuk06Parameters mantiuk06;
    {
      // The parameters for the log are copied under the lock, and flags raised while the run
      // worked survive it to start the next run.
      LockedPanel lock(*this);
      glare = glareParameters;
      blob = blobParameters;
      output = outputParameters;
      mantiuk06 = mantiuk06Parameters;
      changes.ClearFlagsNotRaisedSince(started);
    }
    const std::wstring colorMapName =
        output.selectedColorMap ? output.selectedColorMap->GetStringRepresentation() : std::wstring(L"none");
    const RunDurations durations{TicksToMilliseconds(t0, t9), TicksToMilliseconds(t1, t2), TicksToMilliseconds(t3, t4),
                                 TicksToMilliseconds(t5, t6), TicksToMilliseconds(t7, t8)};
    WriteLog(t0, ComposeRunLogLine(glare, blob, output, mantiuk06, colorMapName, durations));
  } catch (const Closed&) {
    return false;
  } catch (...) {
    // A closed panel's device fails the step in flight on purpose.
    if (closing) return false;
    // Any other failure still ends with true and a log line; only a failure during a close is
    // passed over silently.
    WriteLog(t0, L"Started computation. An exception occurred");
  }
  return true;
}

}  // namespace Lumivex
