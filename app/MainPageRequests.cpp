// The page's side of every request to the panel: the snapshot, the manual-
// update gate, the progress display and the completion.
#include "app/MainPage.h"

namespace Lumivex {

using Windows::Foundation::AsyncStatus;

// Maps a request kind to the panel's matching async call. A null panel, or either animation kind,
// gives an empty operation, which Issue takes as nothing started, so it attaches neither progress
// nor completion.
ProcessingOperation StartPanelRequest(HdrPanel* panel, RequestKind kind, std::shared_ptr<ParametersView> parameters) {
  if (!panel) return {};
  switch (kind) {
    case RequestKind::Processing:
      return panel->ProcessAsync(std::move(parameters));
    case RequestKind::ShowResultWithGlare:
      return panel->ShowResultWithGlareAsync(std::move(parameters));
    case RequestKind::ShowResultWithoutGlare:
      return panel->ShowResultWithoutGlareAsync(std::move(parameters));
    case RequestKind::LightSourceAnimation:
    case RequestKind::FlickerAnimation:
      break;
  }
  return {};
}

// Each call builds new view objects from the controls' current values, so a request holds a
// snapshot that later control changes do not write into.
std::shared_ptr<ParametersView> MainPage::CreateParametersView() const {
  auto mantiuk06 = std::make_shared<ParameterView_Mantiuk06>();
  mantiuk06->ContrastFactor(static_cast<float>(contrastFactorSlider->value()));

  auto output = std::make_shared<ParameterView_Output>();
  output->GammaCorrection(gammaCorrectionSwitch->isOn());
  output->InverseOutputGamma(inverseOutputGammaSwitch->isOn());
  output->ColorMapReversed(reverseColorMapSwitch->isOn());
  // An index outside the stage list falls back to DisplayOutputId::Output. For example, -1 for no
  // selection, or 5 with only three stages.
  const int stage = displayOutputComboBox->currentIndex();
  const auto& stages = *Stages();
  if (stage >= 0 && static_cast<size_t>(stage) < stages.size()) {
    output->DisplayOutput(static_cast<DisplayOutputId>(stages[stage]->Id()));
  } else {
    output->DisplayOutput(DisplayOutputId::Output);
  }
  output->ShowIntermediateResults(showIntermediateResultsCheckBox->isChecked());
  output->GlareIntensity(static_cast<float>(glareIntensitySlider->value()));
  const int map = colorMapComboBox->currentIndex();
  const auto& maps = *ColorMaps();
  // The same bounds check as for the stages, but an index out of range leaves no color map
  // selected (nullptr) instead of a default.
  output->SelectedColorMap(map >= 0 && static_cast<size_t>(map) < maps.size() ? maps[map] : nullptr);

  auto glare = std::make_shared<ParameterView_Glare>();
  glare->WavelengthFrom(static_cast<float>(wavelengthFromSlider->value()));
  glare->WavelengthTo(static_cast<float>(wavelengthToSlider->value()));

  auto blob = std::make_shared<ParameterView_Blob>();
  blob->BlobThreshold(static_cast<float>(blobThresholdSlider->value()));
  blob->LightThreshold(static_cast<float>(lightThresholdSlider->value()));

  auto parameters = std::make_shared<ParametersView>();
  parameters->Output(output);
  parameters->Glare(glare);
  parameters->Blob(blob);
  parameters->Mantiuk06(mantiuk06);
  return parameters;
}

// `forced` skips the manual-update gate; only the Update button passes true.
void MainPage::StartProcessing(bool forced) {
  if (!hdrPanel) return;
  if (!forced && manualUpdateCheckBox && manualUpdateCheckBox->isChecked()) return;
  Issue(RequestKind::Processing, true);
}

void MainPage::Issue(RequestKind kind, bool showProgress) {
  if (!hdrPanel) return;
  // The same ParametersView object goes to requestStarted listeners and to the request, because
  // the signal is emitted with a copy of the shared pointer before it is moved.
  std::shared_ptr<ParametersView> parameters = CreateParametersView();
  // A processing request enables every parameter control before the request starts; the other
  // kinds leave them as they are.
  if (kind == RequestKind::Processing) EnableParameterControls();
  emit requestStarted(kind, parameters);
  ProcessingOperation op;
  try {
    op = requestStarter(kind, std::move(parameters));
  } catch (...) {
    // A request the panel refuses at once ends as a false result would.
    op = ProcessingOperation::FromException(std::current_exception());
  }
  // With no operation there is no completion either, so OnProcessingCompleted does not run for
  // this request.
  if (!op) return;
  if (showProgress) {
    // Each report goes through the weak page pointer to OnProcessingProgress, which posts a copy
    // to the page's dispatcher before any widget is touched.
    op.Progress([self = selfAnchor.Get()](ProcessingOperation, const UpdateProgress& progress) {
      // The page is destroyed on the UI thread only after the panel it owns
      // has waited for its workers, so it outlives every report.
      if (const auto page = self.lock()) page->OnProcessingProgress(progress);
    });
  }
  AttachCompletion(op);
}

// The completion handler is delivered on the UI thread's dispatcher. Any status other than
// Completed, or a GetResults that throws, becomes a false result, so OnProcessingCompleted runs
// once for each attached operation, whatever its outcome.
void MainPage::AttachCompletion(const ProcessingOperation& op) {
  op.Completed(
      [self = selfAnchor.Get()](ProcessingOperation done, AsyncStatus status) {
        const auto page = self.lock();
        if (!page) return;
        page->Guarded("completion", [&] {
          bool result = false;
          if (status == AsyncStatus::Completed) {
            try {
              result = done.GetResults();
            } catch (...) {
            }
          }
          page->OnProcessingCompleted(result);
        });
      },
      ui::CoreDispatcher::ForUiThread());
}

void MainPage::ParameterChanged() { StartProcessing(false); }

// The Update button is enabled only while manual update is checked. Unchecking the box also starts
// processing at once, because the gate in StartProcessing is then open.
void MainPage::ManualUpdateToggled() {
  if (updateButton && manualUpdateCheckBox) updateButton->setEnabled(manualUpdateCheckBox->isChecked());
  StartProcessing(false);
}

void MainPage::UpdateClicked() { StartProcessing(true); }

void MainPage::OnProcessingProgress(const UpdateProgress& progress) {
  const std::shared_ptr<Windows::Foundation::IDispatcher> queue = Dispatcher();
  if (!queue) return;
  // The progress is captured by value because the reference it came from is not kept once the
  // queued call runs later. Without a dispatcher the report is dropped.
  queue->RunAsync([self = selfAnchor.Get(), copy = progress] {
    if (const auto page = self.lock()) page->Guarded("progress", [&] { page->ShowProgress(copy); });
  });
}

void MainPage::ShowProgress(const UpdateProgress& progress) {
  // An unweighted mean of the five stage fractions. For example, loading 1, tonemapping 1, blob
  // detection 0.5, glaring 0 and displaying 0 give 2.5 / 5 = 0.5.
  const double total = (progress.LoadingProgress + progress.TonemappingProgress + progress.BlobdetectionProgress +
                        progress.GlaringProgress + progress.DisplayingProgress) /
                       5.0;
  if (totalProgressBar) totalProgressBar->setProgress(total);
  // Shows "<StatusString text>: <text of the status key>". With ResourceLoader, an unknown key
  // adds empty text rather than failing.
  if (statusText && resourceLoader) {
    statusText->setText(QString::fromStdWString(resourceLoader->GetString(L"StatusString") + L": " +
                                                resourceLoader->GetString(progress.Status)));
  }
  if (loadingProgressBar) loadingProgressBar->setProgress(progress.LoadingProgress);
  if (tonemappingProgressBar) tonemappingProgressBar->setProgress(progress.TonemappingProgress);
  if (blobdetectionProgressBar) blobdetectionProgressBar->setProgress(progress.BlobdetectionProgress);
  if (glaringProgressBar) glaringProgressBar->setProgress(progress.GlaringProgress);
  if (displayingProgressBar) displayingProgressBar->setProgress(progress.DisplayingProgress);
}

// On success every parameter control is enabled. On failure only the open button, the
// intermediate-results box and the manual-update box are, and the other controls keep their state.
void MainPage::OnProcessingCompleted(bool result) {
  if (result) {
    EnableParameterControls();
  } else {
    for (QWidget* control : {static_cast<QWidget*>(openButton), static_cast<QWidget*>(showIntermediateResultsCheckBox),
                             static_cast<QWidget*>(manualUpdateCheckBox)}) {
      if (control) control->setEnabled(true);
    }
  }
  EnableResultControls(result);
  // This runs last because EnableParameterControls enables the Update button unconditionally; here
  // it is reset to follow the manual-update box.
  if (updateButton && manualUpdateCheckBox) updateButton->setEnabled(manualUpdateCheckBox->isChecked());
}

void MainPage::EnableParameterControls() {
  const QWidget* const order[] = {contrastFactorSlider,
                                  inverseOutputGammaSwitch,
                                  gammaCorrectionSwitch,
                                  showIntermediateResultsCheckBox,
                                  glareIntensitySlider,
                                  blobThresholdSlider,
                                  lightThresholdSlider,
                                  displayOutputComboBox,
                                  openButton,
                                  saveButton,
                                  detailsButton,
                                  manualUpdateCheckBox,
                                  updateButton,
                                  wavelengthFromSlider,
                                  wavelengthToSlider,
                                  reverseColorMapSwitch,
                                  colorMapComboBox};
  for (const QWidget* control : order) {
    // Null entries are skipped. The array holds const pointers, so each one is cast back to call
    // setEnabled.
    if (control) const_cast<QWidget*>(control)->setEnabled(true);
  }
}

void MainPage::EnableResultControls(bool enabled) {
  if (lightSourceAnimationButton) lightSourceAnimationButton->setEnabled(enabled);
  if (flickerButton) flickerButton->setEnabled(enabled);
  // resultAvailable changes together with the result controls, so it is true exactly when they are
  // enabled.
  resultAvailable = enabled;
  if (glareSwitch) glareSwitch->setEnabled(enabled);
  if (flickerSwitch) flickerSwitch->setEnabled(enabled);
  if (pointerRadiusSlider) pointerRadiusSlider->setEnabled(enabled);
}

}  // namespace Lumivex
