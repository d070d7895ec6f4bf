/*
 * Builds the main page. InitializeComponent loads the markup, and Connect stores each named
 * element in its typed field and subscribes its handler, with every handler run through Guarded.
 * The constructor then fills the stage and colour map combo boxes from two process-wide lists and
 * filters the whole application's events. OnNavigatedTo captures the UI dispatcher, resets the
 * controls to their defaults and initialises the panel. It then loads the activated file or
 * enables the open button. Continuations hold a weak pointer from selfAnchor, so they do nothing
 * once the page is gone.
 */
#include "app/MainPage.h"

#include <QApplication>
#include <QEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>
#include <array>

#include "app/MarkupLoader.h"
#include "app/Package.h"
#include "app/ResourceLoader.h"
#include "colormaps/BuiltInColorMaps.h"

namespace Lumivex {

namespace {

// Connection ids 2 to 37 and the names of their markup elements.
constexpr std::array<const char*, 36> kElementNames = {
    "imageContainer",
    "imagePointerArea",
    "hdrPanel",
    "overlayPanel",
    "colorMapComboBox",
    "colorBar",
    "reverseColorMapSwitch",
    "glareSwitch",
    "pointerRadiusSlider",
    "lightThresholdSlider",
    "glareIntensitySlider",
    "displayOutputComboBox",
    "contrastFactorSlider",
    "blobThresholdSlider",
    "flickerSwitch",
    "gammaCorrectionSwitch",
    "inverseOutputGammaSwitch",
    "wavelengthFromSlider",
    "wavelengthToSlider",
    "spectrumLegend",
    "lightSourceAnimationButton",
    "flickerButton",
    "statusText",
    "loadingProgressBar",
    "tonemappingProgressBar",
    "blobdetectionProgressBar",
    "glaringProgressBar",
    "displayingProgressBar",
    "totalProgressBar",
    "showIntermediateResultsCheckBox",
    "manualUpdateCheckBox",
    "updateButton",
    "openButton",
    "saveButton",
    "logButton",
    "detailsButton",
};

// Stores `target` as T in `field`; another kind is an invalid cast.
template <class T>
T* Store(QPointer<T>& field, QObject* target) {
  // A null target also fails the cast, so it raises just as an element of the wrong kind does.
  T* element = dynamic_cast<T*>(target);
  if (!element) throw HResultError(E_NOINTERFACE, "markup element of another kind");
  field = element;
  return element;
}

// The side column scrolls up and down when the window is lower than its
// controls, so the page fits a small screen; it never scrolls sideways, so it
// is as wide as its controls with the bar beside them.
void FitSideColumn(QWidget* root) {
  // Without a scroll area of that name, or with one that has no content widget, the column keeps
  // the sizes the markup gave it.
  auto* column = root->findChild<QScrollArea*>(QStringLiteral("sideScrollArea"));
  if (!column || !column->widget()) return;
  const QWidget* side = column->widget();
  // The bar's hinted width plus the frame on both sides. For example, a 17-pixel bar with a
  // 1-pixel frame adds 19 to the content's width.
  const int bar = column->verticalScrollBar()->sizeHint().width() + 2 * column->frameWidth();
  // The larger of the content's set minimum and its hinted minimum, plus the bar, keeps the
  // controls from being squeezed under it. Capping at the content's maximum plus the bar leaves
  // nothing to scroll sideways.
  column->setMinimumWidth(std::max(side->minimumWidth(), side->minimumSizeHint().width()) + bar);
  column->setMaximumWidth(side->maximumWidth() + bar);
}

}  // namespace

// A function-local static: one flag for the whole process that starts false, so the first S press
// turns glare on.
bool& GlareKeyState() {
  static bool state = false;
  return state;
}

const std::shared_ptr<const MainPage::StageList>& MainPage::Stages() {
  // The lambda runs once, on the first call. Later pages share this list of nine stages in this
  // order, and the constructor selects index 0, Output.
  static const std::shared_ptr<const StageList> stages = [] {
    auto list = std::make_shared<StageList>();
    for (DisplayOutputId id : {DisplayOutputId::Output, DisplayOutputId::Input, DisplayOutputId::PostProcess,
                               DisplayOutputId::TonemappedImage, DisplayOutputId::BlobMask, DisplayOutputId::Overlay,
                               DisplayOutputId::Aperture, DisplayOutputId::Glare, DisplayOutputId::GlareOverlay}) {
      list->push_back(std::make_shared<DisplayOutputView>(static_cast<int32_t>(id)));
    }
    return list;
  }();
  return stages;
}

const std::shared_ptr<const MainPage::ColorMapList>& MainPage::ColorMaps() {
  static const std::shared_ptr<const ColorMapList> maps = [] {
    auto list = std::make_shared<ColorMapList>();
    // Map 4 comes first, so index 0, which the constructor selects, is that map. Index 1 is the
    // null entry for no map, and the others follow in order without 4. If the count were 6, the
    // list would hold 4, null, 0, 1, 2, 3, 5.
    list->push_back(CreateColorMap(4));
    list->push_back(nullptr);
    for (uint32_t i = 0; i < kBuiltInColorMapCount; ++i) {
      if (i != 4) list->push_back(CreateColorMap(i));
    }
    return list;
  }();
  return maps;
}

MainPage::MainPage() : MainPage(RequestStarter{}) {}

MainPage::MainPage(RequestStarter starter) : requestStarter(std::move(starter)) {
  setFocusPolicy(Qt::StrongFocus);
  // An empty starter, as the default constructor passes, is replaced by one that calls this page's
  // panel. The lambda reads hdrPanel each time it runs, so it sees the field that Connect fills
  // later.
  if (!requestStarter) {
    requestStarter = [this](RequestKind kind, std::shared_ptr<ParametersView> parameters) {
      return StartPanelRequest(hdrPanel, kind, std::move(parameters));
    };
  }
  // The markup must be loaded before the lists are applied, because the combo box fields are only
  // set by Connect during loading.
  InitializeComponent();
  const auto& stages = Stages();
  const auto& maps = ColorMaps();
  if (displayOutputComboBox) {
    QStringList texts;
    for (const auto& stage : *stages) texts << QString::fromStdWString(stage->Description());
    displayOutputComboBox->setItemsSource(stages, texts);
    displayOutputComboBox->setCurrentIndex(0);
  }
  if (colorMapComboBox) {
    QStringList texts;
    for (const auto& map : *maps) texts << (map ? QString::fromStdWString(map->GetStringRepresentation()) : QString());
    colorMapComboBox->setItemsSource(maps, texts);
    colorMapComboBox->setCurrentIndex(0);
  }
  resultAvailable = false;
  // A filter on the application sees every object's events. eventFilter narrows them to the page's
  // key presses, the pointer area's presses and moves, and the panel's resizes. The destructor
  // removes it again.
  qApp->installEventFilter(this);
}

MainPage::~MainPage() {
  // Resetting the anchor first means continuations that arrive during teardown fail to lock the
  // page.
  selfAnchor.Reset();
  // The application object may already be gone when the page is destroyed.
  if (qApp) qApp->removeEventFilter(this);
  // The panel waits for its workers, whose progress reports reach this page:
  // it goes before the page's own members.
  delete hdrPanel.data();
}

void MainPage::InitializeComponent() {
  // The flag is set before loading, so a second call, even one made during loading, does nothing.
  if (contentLoaded) return;
  contentLoaded = true;
  QWidget* root = LoadComponent(this, PackageFile(L"ms-appx:///MainPage.xaml"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(root);
  FitSideColumn(root);
  // Id 1 stores nothing; it only checks that the target is the page.
  Connect(1, this);
  for (size_t i = 0; i < kElementNames.size(); ++i) {
    // findChild searches the whole tree. An element missing from the markup is skipped and its
    // field stays null, which is why the handlers test their fields.
    if (QWidget* element = root->findChild<QWidget*>(QString::fromLatin1(kElementNames[i]))) {
      Connect(static_cast<int32_t>(i + 2), element);
    }
  }
  // This must come after the Connect calls, which set imagePointerArea.
  WatchPointerArea();
}

void MainPage::Connect(int32_t id, QObject* target) {
  using Controls::ListComboBox;
  using Controls::Slider;
  using Controls::ToggleSwitch;
  // Each connection uses the page as its context, so it ends when the page is destroyed. The
  // handler is a member pointer called inside Guarded, so exceptions never leave the slot.
  const auto onSlider = [this](Slider* slider, void (MainPage::*handler)()) {
    connect(slider, &Slider::valueChanged, this, [this, handler] { Guarded("slider", [&] { (this->*handler)(); }); });
  };
  const auto onToggle = [this](QAbstractButton* button, void (MainPage::*handler)()) {
    connect(button, &QAbstractButton::toggled, this,
            [this, handler] { Guarded("toggle", [&] { (this->*handler)(); }); });
  };
  const auto onClick = [this](QAbstractButton* button, void (MainPage::*handler)()) {
    connect(button, &QAbstractButton::clicked, this,
            [this, handler] { Guarded("click", [&] { (this->*handler)(); }); });
  };
  const auto onSelection = [this](ListComboBox* box, void (MainPage::*handler)()) {
    connect(box, &QComboBox::currentIndexChanged, this,
            [this, handler] { Guarded("selection", [&] { (this->*handler)(); }); });
  };
  // The flyout shows the button's data context through its bindings.
  const auto onFlyout = [this, onClick](Controls::FlyoutButton* button, void (MainPage::*handler)()) {
    onClick(button, handler);
    // LogClicked and DetailsClicked set the button's data context. Each change reapplies the
    // flyout's bindings to the new value.
    connect(button, &Controls::FlyoutButton::dataContextChanged, this, [this, button] {
      Guarded("flyout", [&] {
        if (QWidget* flyout = button->flyout()) ApplyBindings(flyout, button->dataContext());
      });
    });
  };
  // An element of the wrong kind makes Store raise, which propagates out of Connect before its
  // handler is subscribed.
  switch (id) {
    case 1:
      // The page's key presses reach PageKeyDown through the event filter.
      if (target != this) throw HResultError(E_NOINTERFACE, "connection 1 is the page itself");
      break;
    case 2:
      Store(imageContainer, target);
      break;
    case 3:
      Store(imagePointerArea, target);
      break;
    case 4:
      Store(hdrPanel, target);
      break;
    case 5:
      Store(overlayPanel, target);
      break;
    case 6:
      onSelection(Store(colorMapComboBox, target), &MainPage::ColorMapChanged);
      break;
    case 7:
      Store(colorBar, target);
      break;
    case 8:
      onToggle(Store(reverseColorMapSwitch, target), &MainPage::ColorMapReversedToggled);
      break;
    case 9:
      onToggle(Store(glareSwitch, target), &MainPage::GlareToggled);
      break;
    case 10:
      onSlider(Store(pointerRadiusSlider, target), &MainPage::PointerRadiusChanged);
      break;
    case 11:
      // Light threshold, glare intensity, stage, contrast, blob threshold, both gamma switches and
      // the intermediate-results box all share ParameterChanged. Colour map, wavelength, radius,
      // glare and flicker have their own handlers.
      onSlider(Store(lightThresholdSlider, target), &MainPage::ParameterChanged);
      break;
    case 12:
      onSlider(Store(glareIntensitySlider, target), &MainPage::ParameterChanged);
      break;
    case 13:
      onSelection(Store(displayOutputComboBox, target), &MainPage::ParameterChanged);
      break;
    case 14:
      onSlider(Store(contrastFactorSlider, target), &MainPage::ParameterChanged);
      break;
    case 15:
      onSlider(Store(blobThresholdSlider, target), &MainPage::ParameterChanged);
      break;
    case 16:
      onToggle(Store(flickerSwitch, target), &MainPage::FlickerToggled);
      break;
    case 17:
      onToggle(Store(gammaCorrectionSwitch, target), &MainPage::ParameterChanged);
      break;
    case 18:
      onToggle(Store(inverseOutputGammaSwitch, target), &MainPage::ParameterChanged);
      break;
    case 19:
      onSlider(Store(wavelengthFromSlider, target), &MainPage::WavelengthChanged);
      break;
    case 20:
      onSlider(Store(wavelengthToSlider, target), &MainPage::WavelengthChanged);
      break;
    case 21:
      Store(spectrumLegend, target);
      break;
    case 22:
      onClick(Store(lightSourceAnimationButton, target), &MainPage::LightSourceAnimationClicked);
      break;
    case 23:
      onClick(Store(flickerButton, target), &MainPage::FlickerClicked);
      break;
    case 24:
      Store(statusText, target);
      break;
    case 25:
      Store(loadingProgressBar, target);
      break;
    case 26:
      Store(tonemappingProgressBar, target);
      break;
    case 27:
      Store(blobdetectionProgressBar, target);
      break;
    case 28:
      Store(glaringProgressBar, target);
      break;
    case 29:
      Store(displayingProgressBar, target);
      break;
    case 30:
      Store(totalProgressBar, target);
      break;
    // A check box's checked and unchecked events are its one toggled signal.
    case 31:
      onToggle(Store(showIntermediateResultsCheckBox, target), &MainPage::ParameterChanged);
      break;
    case 32:
      onToggle(Store(manualUpdateCheckBox, target), &MainPage::ManualUpdateToggled);
      break;
    case 33:
      onClick(Store(updateButton, target), &MainPage::UpdateClicked);
      break;
    case 34:
      onClick(Store(openButton, target), &MainPage::OpenImageClicked);
      break;
    case 35:
      onClick(Store(saveButton, target), &MainPage::SaveClicked);
      break;
    case 36:
      onFlyout(Store(logButton, target), &MainPage::LogClicked);
      break;
    case 37:
      onFlyout(Store(detailsButton, target), &MainPage::DetailsClicked);
      break;
    // An unknown id is ignored.
    default:
      break;
  }
  contentLoaded = true;
}

std::shared_ptr<Windows::Foundation::IDispatcher> MainPage::Dispatcher() const {
  // Progress handlers on worker threads read the dispatcher while the UI thread may be replacing
  // it.
  std::lock_guard guard(dispatcherLock);
  return dispatcher;
}

void MainPage::OnNavigatedTo(const std::any& parameter) {
  {
    std::lock_guard guard(dispatcherLock);
    // Until a navigation sets it, Dispatcher() returns null.
    dispatcher = ui::CoreDispatcher::ForUiThread();
  }
  resourceLoader = std::make_shared<ResourceLoader>();
  setFocus(Qt::OtherFocusReason);
  // Each setter can raise its control's handler when the value changes, so defaults can start
  // requests before the panel is initialised.
  SetDefaultParameters();
  // Without a panel, nothing enables the open button here.
  if (!hdrPanel) return;
  const std::weak_ptr<MainPage> self = selfAnchor.Get();
  // The pointer form of any_cast yields null for a launch's string or an empty parameter, which
  // takes the launch path below.
  const auto* activation = std::any_cast<std::shared_ptr<FileActivatedEventArgs>>(&parameter);
  if (activation && *activation && !(*activation)->Files.empty()) {
    // Only the first file handed over is loaded; the rest are ignored.
    const StorageFileHandle file = (*activation)->Files.front();
    // The continuation runs whatever the initialisation status; the load itself reports failure.
    hdrPanel->InitializeAsync().Completed([self, file](IAsyncAction, Windows::Foundation::AsyncStatus) {
      const auto page = self.lock();
      if (!page || !page->hdrPanel) return;
      page->Guarded("activation", [&] {
        // A failed initialisation leaves the panel not ready; the load then
        // completes with false and enables the open button.
        page->hdrPanel->LoadImageFileAsync(file).Completed(
            [self](IAsyncOperation<bool> load, Windows::Foundation::AsyncStatus status) {
              const auto page = self.lock();
              if (!page) return;
              page->Guarded("activated load", [&] {
                bool loaded = false;
                // Results are read only on Completed, so a cancelled or failed load leaves loaded
                // false.
                if (status == Windows::Foundation::AsyncStatus::Completed) loaded = load.GetResults();
                if (loaded) {
                  // The activated file starts processing unforced, whereas a load from the open
                  // button forces it.
                  page->StartProcessing(false);
                } else if (page->openButton) {
                  page->openButton->setEnabled(true);
                }
              });
            });
      });
    });
  } else {
    // On a launch, the open button is enabled once initialisation ends, whether or not it
    // succeeded.
    hdrPanel->InitializeAsync().Completed([self](IAsyncAction, Windows::Foundation::AsyncStatus) {
      const auto page = self.lock();
      if (page && page->openButton) page->openButton->setEnabled(true);
    });
  }
}

void MainPage::SetDefaultParameters() {
  // Going through float gives the float's value, 0.4000000059604645, not exactly 0.4.
  if (contrastFactorSlider) contrastFactorSlider->setValue(static_cast<double>(0.4f));
  if (gammaCorrectionSwitch) gammaCorrectionSwitch->setOn(false);
  if (inverseOutputGammaSwitch) inverseOutputGammaSwitch->setOn(false);
  if (showIntermediateResultsCheckBox) showIntermediateResultsCheckBox->setChecked(true);
  if (glareIntensitySlider) glareIntensitySlider->setValue(1.0);
  if (blobThresholdSlider) blobThresholdSlider->setValue(0.12);
  if (lightThresholdSlider) lightThresholdSlider->setValue(0.6);
  if (manualUpdateCheckBox) manualUpdateCheckBox->setChecked(false);
  if (wavelengthToSlider) wavelengthToSlider->setValue(770.0);
  if (wavelengthFromSlider) wavelengthFromSlider->setValue(380.0);
  if (reverseColorMapSwitch) reverseColorMapSwitch->setOn(false);
  // When the value changes, it reaches the panel through PointerRadiusChanged.
  if (pointerRadiusSlider) pointerRadiusSlider->setValue(25.0);
}

}  // namespace Lumivex
