// The page's commands: opening and saving, the log and details, the colour
// bar and spectrum legend, the switches, the S key and the pointer filter.
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>

#include "app/MainPage.h"
#include "engine/glare/WavelengthToRgb.h"
#include "model/ValueConverters.h"
#include "platform/markup/LinearGradientBrush.h"

namespace Lumivex {

namespace {

// Offsets are k times 0.03125, that is k/32. The 33 stops therefore run from 0 to exactly 1.0 at k
// = 32.
constexpr int kLegendStops = 33;

}  // namespace

void MainPage::OpenImageClicked() {
  if (!hdrPanel) return;
  // The button stays disabled for the whole load. Here, only the failure path below enables it
  // again.
  openButton->setEnabled(false);
  hdrPanel->LoadImageAsync().Completed(
      [self = selfAnchor.Get()](IAsyncOperation<bool> load, Windows::Foundation::AsyncStatus status) {
        const auto page = self.lock();
        if (!page) return;
        page->Guarded("open", [&] {
          bool loaded = false;
          if (status == Windows::Foundation::AsyncStatus::Completed) {
            // An exception from the results counts as a failed load, which re-enables the button.
            try {
              loaded = load.GetResults();
            } catch (...) {
            }
          }
          if (loaded) {
            // A load from the button forces processing and then adds an overlay shape.
            page->StartProcessing(true);
            page->CreateOverlayShapes();
          } else if (page->openButton) {
            page->openButton->setEnabled(true);
          }
        });
      },
      ui::CoreDispatcher::ForUiThread());
}

void MainPage::SaveClicked() {
  if (hdrPanel) hdrPanel->SaveImage();
}

void MainPage::LogClicked() {
  if (hdrPanel && logButton) logButton->setDataContext(std::any(hdrPanel->GetLog()));
}

void MainPage::DetailsClicked() {
  if (!hdrPanel || !detailsButton) return;
  std::shared_ptr<ImageDetailsView> view = hdrPanel->GetImageDetailsView();
  // With no details view, the data context becomes an empty any.
  detailsButton->setDataContext(view ? std::any(std::move(view)) : std::any());
}

void MainPage::ColorMapChanged() {
  if (!colorMapComboBox || !colorBar) return;
  const int index = colorMapComboBox->currentIndex();
  const auto& maps = *ColorMaps();
  // An index outside the list, such as -1 when nothing is selected, and the null entry both fill
  // the bar with a solid colour.
  const std::shared_ptr<ColorMap> map = index >= 0 && static_cast<size_t>(index) < maps.size() ? maps[index] : nullptr;
  if (map) {
    // With no reverse switch, the map is drawn unreversed.
    colorBar->setFill(map->GetBrush(reverseColorMapSwitch && reverseColorMapSwitch->isOn()));
  } else {
    colorBar->setFill(std::make_shared<Markup::SolidColorBrush>(Markup::Color{255, 0, 0, 0}));
  }
  StartProcessing(false);
}

// Reversing only redraws the bar through ColorMapChanged and restarts processing there.
void MainPage::ColorMapReversedToggled() { ColorMapChanged(); }

void MainPage::WavelengthChanged() {
  if (!wavelengthFromSlider || !wavelengthToSlider || !spectrumLegend) return;
  const double from = wavelengthFromSlider->value();
  const double to = wavelengthToSlider->value();
  // For example, with from at 600 and to at 500, "to" is set to 600. The handler that raises draws
  // the 600 to 600 legend and starts processing, so this call returns to avoid doing both twice.
  if (from > to) {
    // Raises this handler again, which then finds the two equal.
    wavelengthToSlider->setValue(from);
    return;
  }
  auto stops = std::make_shared<Markup::GradientStopCollection>();
  for (int k = 0; k < kLegendStops; ++k) {
    auto stop = std::make_shared<Markup::GradientStop>();
    stop->Offset(k * 0.03125);
    // With from 380 and to 770, the stop at k = 16 has offset 0.5 and wavelength 575.
    const auto wavelength = static_cast<float>(from + (to - from) * stop->Offset());
    const auto [r, g, b] = WavelengthToRgb(wavelength);
    stop->Color(Markup::Color{255, ChannelByte(r), ChannelByte(g), ChannelByte(b)});
    stops->Append(std::move(stop));
  }
  spectrumLegend->setFill(std::make_shared<Markup::LinearGradientBrush>(stops, 0.0));
  StartProcessing(false);
}

void MainPage::PointerRadiusChanged() {
  // The slider value is truncated, so 25.7 gives a radius of 25.
  if (hdrPanel && pointerRadiusSlider) hdrPanel->SetPointerRadius(static_cast<int32_t>(pointerRadiusSlider->value()));
}

void MainPage::GlareToggled() {
  if (hdrPanel && glareSwitch) ShowResult(glareSwitch->isOn());
}

void MainPage::FlickerToggled() {
  if (!hdrPanel || !flickerSwitch) return;
  const bool on = flickerSwitch->isOn();
  // The panel's animation flag follows the switch before any request. Turning the switch off shows
  // the result with glare, whatever the glare switch says.
  hdrPanel->SetAnimationRunning(on);
  if (on) {
    FlickerClicked();
  } else {
    ShowResult(true);
  }
}

void MainPage::LightSourceAnimationClicked() { Issue(RequestKind::LightSourceAnimation, false); }

void MainPage::FlickerClicked() { Issue(RequestKind::FlickerAnimation, false); }

void MainPage::ShowResult(bool withGlare) {
  Issue(withGlare ? RequestKind::ShowResultWithGlare : RequestKind::ShowResultWithoutGlare, false);
}

void MainPage::PageKeyDown(int key) {
  if (key != Qt::Key_S) return;
  // While the glare switch is disabled, S does nothing.
  if (!hdrPanel || !glareSwitch || !glareSwitch->isEnabled()) return;
  bool& state = GlareKeyState();
  // The state toggles from the process-wide record, not from the switch. After a hand toggle, S
  // may set the switch to what it already shows.
  state = !state;
  glareSwitch->setOn(state);
  ShowResult(state);
}

void MainPage::CreateOverlayShapes() {
  if (!overlayPanel) return;
  // Each successful open adds another 200 by 200 ellipse.
  auto* ellipse = new Controls::Ellipse;
  ellipse->resize(200, 200);
  ellipse->setFill(std::make_shared<Markup::SolidColorBrush>(Markup::Color{255, 70, 130, 180}));
  overlayPanel->AppendChild(ellipse);
}

void MainPage::ImagePointer(QObject* sender, QMouseEvent* event, bool pressed) {
  auto* widget = qobject_cast<QWidget*>(sender);
  // The -1 defaults fall outside the image, so without a panel or image size nothing is forwarded.
  float x = -1.0f;
  float y = -1.0f;
  if (hdrPanel) {
    const QPointF position = widget ? hdrPanel->mapFrom(widget, event->position()) : QPointF(-1, -1);
    const std::shared_ptr<ImageDetailsView> view = hdrPanel->GetImageDetailsView();
    if (view && view->Width() > 0 && view->Height() > 0) {
      // Relative to the image size: x of 320 in a 640-wide image gives 0.5.
      x = static_cast<float>(position.x()) / static_cast<float>(view->Width());
      y = static_cast<float>(position.y()) / static_cast<float>(view->Height());
    }
  }
  // The range is half-open, so a position at exactly the width gives 1.0 and is rejected.
  const bool inside = x >= 0.0f && x < 1.0f && y >= 0.0f && y < 1.0f;
  // Presses inside the image always pass. Moves pass only once a result is available.
  if (!hdrPanel || !inside || (!pressed && !resultAvailable)) return;
  emit pointerForwarded(pressed, x, y);
  // The handler's own arguments, unchanged: the panel reads the position
  // relative to itself.
  ui::PointerRoutedEventArgs args = ui::PointerRoutedEventArgs::FromQt(widget, *event);
  hdrPanel->OnPointer(sender, args);
}

void MainPage::WatchPointerArea() {
  if (!imagePointerArea) return;
  // Moves without a pressed button reach the page's application-wide filter.
  imagePointerArea->setMouseTracking(true);
  // Only children present at this call are tracked.
  for (QWidget* child : imagePointerArea->findChildren<QWidget*>()) child->setMouseTracking(true);
}

// Keys are handled by the event filter, not here.
void MainPage::keyPressEvent(QKeyEvent* event) { QWidget::keyPressEvent(event); }

bool MainPage::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::KeyPress: {
      // Seen once, at the widget that receives it first: the window's focus
      // widget, or the window when nothing has the focus.
      auto* widget = qobject_cast<QWidget*>(watched);
      // Only widgets inside the page count.
      if (!widget || !(widget == this || isAncestorOf(widget))) return false;
      QWidget* focus = widget->window()->focusWidget();
      // A key is offered to each parent in turn after the focus widget. Only the focus widget, or
      // the page when nothing has focus, passes this test, so PageKeyDown runs once per key.
      if (widget != focus && !(focus == nullptr && widget == this)) return false;
      Guarded("key", [&] { PageKeyDown(static_cast<QKeyEvent*>(event)->key()); });
      // False leaves the key to its widget, so a focused control still receives the S.
      return false;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseMove: {
      if (watched != imagePointerArea &&
          !(imagePointerArea && imagePointerArea->isAncestorOf(qobject_cast<QWidget*>(watched)))) {
        return false;
      }
      Guarded("pointer", [&] {
        ImagePointer(watched, static_cast<QMouseEvent*>(event), event->type() == QEvent::MouseButtonPress);
      });
      // The event is consumed even when ImagePointer forwards nothing, so widgets inside the
      // pointer area never get presses or moves.
      return true;
    }
    case QEvent::Resize:
      if (watched == hdrPanel && imagePointerArea) {
        // The image area grows with the panel, which takes the image's size.
        imagePointerArea->setMinimumSize(hdrPanel->size());
        // The overlay keeps the panel's size so its shapes line up with the image.
        if (overlayPanel) overlayPanel->resize(hdrPanel->size());
      }
      return false;
    default:
      return false;
  }
}

}  // namespace Lumivex
