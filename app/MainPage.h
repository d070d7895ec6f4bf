// The application's one page: the image area with the panel, the grouped
// parameter controls, the stage bars and the status line. It builds a fresh
// parameter snapshot for every request to the panel and shows its progress.
#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QWidget>
#include <QtGlobal>
#include <any>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "colormaps/ColorMap.h"
#include "engine/HdrPanel.h"
#include "model/DisplayOutputView.h"
#include "model/ParameterViews.h"
#include "platform/controls/Controls.h"
#include "platform/ui/CoreDispatcher.h"
#include "platform/ui/Event.h"

namespace Lumivex {

class IStringResources;

// What the page asks the panel for; each kind is one panel operation.
enum class RequestKind {
  Processing,
  LightSourceAnimation,
  FlickerAnimation,
  ShowResultWithoutGlare,
  ShowResultWithGlare
};

// The navigation parameter of a file activation: the files handed over.
struct FileActivatedEventArgs {
  std::vector<Windows::Storage::StorageFile> Files;
};

// The panel operation of one request kind; no operation without a panel.
ProcessingOperation StartPanelRequest(HdrPanel* panel, RequestKind kind, std::shared_ptr<ParametersView> parameters);

class MainPage : public QWidget {
  Q_OBJECT

 public:
  using StageList = std::vector<std::shared_ptr<DisplayOutputView>>;
  using ColorMapList = std::vector<std::shared_ptr<ColorMap>>;  // a null entry means no map

  // Starts the panel operation of one request kind. The page's own starter
  // calls the panel; tests hand in theirs, before the controls' first
  // selections issue requests in the constructor.
  using RequestStarter = std::function<ProcessingOperation(RequestKind, std::shared_ptr<ParametersView>)>;

  MainPage();
  explicit MainPage(RequestStarter starter);
  ~MainPage() override;

  // Loads the markup into the page once per page object.
  void InitializeComponent();
  // Stores element `target` in the field of connection id `id` (1 is the page)
  // and subscribes its handlers. Raises HResultError(E_NOINTERFACE) for an
  // element of another kind.
  void Connect(int32_t id, QObject* target);
  // `parameter`: a std::shared_ptr<FileActivatedEventArgs> after a file
  // activation, the launch arguments' string (or nothing) otherwise.
  void OnNavigatedTo(const std::any& parameter);
  void SetDefaultParameters();

  // The process's two lists, built by the first page.
  static const std::shared_ptr<const StageList>& Stages();
  static const std::shared_ptr<const ColorMapList>& ColorMaps();

  // ---- requests and progress ----
  void StartProcessing(bool forced);
  std::shared_ptr<ParametersView> CreateParametersView() const;
  void OnProcessingProgress(const UpdateProgress& progress);
  void ShowProgress(const UpdateProgress& progress);
  void OnProcessingCompleted(bool result);
  void EnableParameterControls();
  void EnableResultControls(bool enabled);

  // ---- commands ----
  void ShowResult(bool withGlare);
  void CreateOverlayShapes();

  bool ResultAvailable() const { return resultAvailable; }
  HdrPanel* Panel() const { return hdrPanel; }

 signals:
  // Raised whenever the page starts a request of the panel.
  void requestStarted(Lumivex::RequestKind kind, std::shared_ptr<Lumivex::ParametersView> parameters);
  // Raised for every pointer event over the image that passes the filter and
  // is handed to the panel; x and y are relative to the image size.
  void pointerForwarded(bool pressed, float x, float y);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Runs a handler; an exception it raises is written to the debug output
  // and consumed, so none leaves a Qt slot or event handler.
  template <class F>
  void Guarded(const char* handler, F&& body) noexcept;

  void Issue(RequestKind kind, bool showProgress);
  void AttachCompletion(const ProcessingOperation& op);
  std::shared_ptr<Windows::Foundation::IDispatcher> Dispatcher() const;

  // ---- handlers ----
  void ParameterChanged();
  void ManualUpdateToggled();
  void UpdateClicked();
  void OpenImageClicked();
  void SaveClicked();
  void LogClicked();
  void DetailsClicked();
  void ColorMapChanged();
  void ColorMapReversedToggled();
  void WavelengthChanged();
  void PointerRadiusChanged();
  void GlareToggled();
  void FlickerToggled();
  void LightSourceAnimationClicked();
  void FlickerClicked();
  void PageKeyDown(int key);
  void ImagePointer(QObject* sender, QMouseEvent* event, bool pressed);
  void WatchPointerArea();

  bool contentLoaded = false;
  QPointer<QWidget> imageContainer;
  QPointer<QWidget> imagePointerArea;
  QPointer<HdrPanel> hdrPanel;
  QPointer<Controls::OverlayPanel> overlayPanel;
  QPointer<Controls::ListComboBox> colorMapComboBox;
  QPointer<Controls::Shape> colorBar;
  QPointer<Controls::ToggleSwitch> reverseColorMapSwitch;
  QPointer<Controls::ToggleSwitch> glareSwitch;
  QPointer<Controls::Slider> pointerRadiusSlider;
  QPointer<Controls::Slider> lightThresholdSlider;
  QPointer<Controls::Slider> glareIntensitySlider;
  QPointer<Controls::ListComboBox> displayOutputComboBox;
  QPointer<Controls::Slider> contrastFactorSlider;
  QPointer<Controls::Slider> blobThresholdSlider;
  QPointer<Controls::ToggleSwitch> flickerSwitch;
  QPointer<Controls::ToggleSwitch> gammaCorrectionSwitch;
  QPointer<Controls::ToggleSwitch> inverseOutputGammaSwitch;
  QPointer<Controls::Slider> wavelengthFromSlider;
  QPointer<Controls::Slider> wavelengthToSlider;
  QPointer<Controls::Shape> spectrumLegend;
  QPointer<QPushButton> lightSourceAnimationButton;
  QPointer<QPushButton> flickerButton;
  QPointer<QLabel> statusText;
  QPointer<Controls::ProgressBar> loadingProgressBar;
  QPointer<Controls::ProgressBar> tonemappingProgressBar;
  QPointer<Controls::ProgressBar> blobdetectionProgressBar;
  QPointer<Controls::ProgressBar> glaringProgressBar;
  QPointer<Controls::ProgressBar> displayingProgressBar;
  QPointer<Controls::ProgressBar> totalProgressBar;
  QPointer<QCheckBox> showIntermediateResultsCheckBox;
  QPointer<QCheckBox> manualUpdateCheckBox;
  QPointer<QPushButton> updateButton;
  QPointer<QPushButton> openButton;
  QPointer<QPushButton> saveButton;
  QPointer<Controls::FlyoutButton> logButton;
  QPointer<Controls::FlyoutButton> detailsButton;
  // Read by the progress handler on workers, written on the UI thread.
  mutable std::mutex dispatcherLock;
  std::shared_ptr<ui::CoreDispatcher> dispatcher;
  std::shared_ptr<IStringResources> resourceLoader;
  bool resultAvailable = false;

  RequestStarter requestStarter;
  // Continuations and queued progress reach the page only while it lives.
  ui::WeakAnchor<MainPage> selfAnchor{this};
};

template <class F>
void MainPage::Guarded(const char* handler, F&& body) noexcept {
  try {
    body();
  } catch (const std::exception& e) {
    qWarning("%s: %s", handler, e.what());
  } catch (...) {
    qWarning("%s: unknown exception", handler);
  }
}

// The S key's record of the glare state it chose last; one for the process.
bool& GlareKeyState();

}  // namespace Lumivex
