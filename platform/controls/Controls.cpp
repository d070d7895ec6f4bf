/*
 * Implements the markup layer's widgets on Qt Widgets. Slider keeps its exact double value,
 * minimum, maximum and step in its own fields and mirrors them into an integer QSlider track and a
 * text label. SyncTrack and SyncLabel follow each change, and the track's signals are blocked
 * while syncing, so only user drags reach setValue. ProgressBar maps 0 to 100 onto a 0 to 1000
 * range. Shape and Ellipse paint a markup brush over their whole rect, OverlayPanel stacks
 * mouse-transparent children at its corner, and FlyoutButton opens a named widget of its window as
 * a popup placed by PlacePopup.
 */
#include "platform/controls/Controls.h"

#include <QBrush>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QSlider>
#include <QTimer>
#include <algorithm>
#include <cmath>

namespace Controls {

// A drag position k on the integer track maps back to minimum + k x step, so with the defaults 0,
// 1 and 0.01, position 37 sets 0.37.
Slider::Slider(QWidget* parent) : QWidget(parent), track_(new QSlider(Qt::Horizontal, this)), label_(new QLabel(this)) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(track_, 1);
  layout->addWidget(label_);
  // Sized for the widest expected text, so the label's width stays fixed as the value changes.
  label_->setMinimumWidth(fontMetrics().horizontalAdvance(QStringLiteral("0000.00 px")));
  label_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  connect(track_, &QSlider::valueChanged, this, [this](int position) {
    // Only the user's moves arrive here: SyncTrack blocks the track's signals.
    setValue(minimum_ + position * step_);
  });
  // Brings the track (range 0 to 100 with the default step) and the label ("0.00") in line with
  // the initial fields.
  SyncTrack();
  SyncLabel();
}

void Slider::setMinimum(double value) {
  // Raising the minimum past the maximum pulls the maximum along; setValue then moves the value
  // into the new range and emits, e.g. value 0.5 with setMinimum(2) becomes 2 and reports (0.5,
  // 2).
  minimum_ = value;
  maximum_ = std::max(maximum_, minimum_);
  setValue(value_);
  // Needed even when setValue returned early, since the range itself changed.
  SyncTrack();
}

void Slider::setMaximum(double value) {
  maximum_ = value;
  minimum_ = std::min(minimum_, maximum_);
  setValue(value_);
  SyncTrack();
}

void Slider::setStepFrequency(double value) {
  // Zero, negative, NaN or infinite steps are ignored and the old step kept, so SyncTrack never
  // divides by zero or by a non-finite step.
  if (value > 0.0 && std::isfinite(value)) step_ = value;
  SyncTrack();
}

void Slider::setValue(double value) {
  // NaN would fail every comparison inside clamp, so it is ignored and the value kept.
  if (std::isnan(value)) return;
  const double clamped = std::clamp(value, minimum_, maximum_);
  const double old = value_;
  // A write that clamps to the current value changes nothing and emits nothing.
  if (clamped == old) return;
  value_ = clamped;
  SyncTrack();
  SyncLabel();
  // Emitted after the track and label are updated, so handlers see them current.
  emit valueChanged(old, value_);
}

void Slider::setUnit(const QString& unit) {
  unit_ = unit;
  SyncLabel();
}

void Slider::setDecimals(int decimals) {
  decimals_ = std::clamp(decimals, 0, 6);
  SyncLabel();
}

void Slider::SyncTrack() {
  // Without blocking, the new position would come back through valueChanged as minimum + k x step
  // and replace the exact value.
  const QSignalBlocker blocker(track_);
  // Steps are rounded and clamped to [0, 1e6] to keep the int range valid; minimum 0, maximum 1
  // and step 0.01 give 100, and value 0.255 sits at round(25.5) = 26.
  const double steps = std::round((maximum_ - minimum_) / step_);
  track_->setRange(0, static_cast<int>(std::clamp(steps, 0.0, 1.0e6)));
  track_->setValue(static_cast<int>(std::round((value_ - minimum_) / step_)));
}

void Slider::SyncLabel() {
  // Fixed notation with decimals_ places, then the unit after a space: 12.5 with 2 decimals and
  // unit px reads "12.50 px".
  QString text = QString::number(value_, 'f', decimals_);
  if (!unit_.isEmpty()) text += QLatin1Char(' ') + unit_;
  label_->setText(text);
}

ProgressBar::ProgressBar(QWidget* parent) : QProgressBar(parent) {
  // The bar counts tenths of a percent, 0 to 1000.
  setRange(0, 1000);
  setValue(0);
  setTextVisible(false);
}

void ProgressBar::setProgress(double value) {
  value_ = value;
  // NaN shows as 0 and values are clamped to 0..100 before scaling, while value_ keeps the raw
  // input; 42.37 draws as 423 because the cast truncates.
  setValue(static_cast<int>(std::clamp(std::isnan(value) ? 0.0 : value, 0.0, 100.0) * 10.0));
}

ToggleSwitch::ToggleSwitch(QWidget* parent) : QCheckBox(parent) {}

Shape::Shape(QWidget* parent) : QWidget(parent) {}

void Shape::setFill(std::shared_ptr<Markup::Brush> brush) {
  fill_ = std::move(brush);
  update();
}

void Shape::paintEvent(QPaintEvent*) {
  if (!fill_) return;
  QPainter painter(this);
  QBrush brush = fill_->ToQBrush();
  // Relative gradient coordinates refer to the shape's box.
  if (brush.gradient() && brush.gradient()->coordinateMode() == QGradient::ObjectBoundingMode) {
    brush.setTransform(QTransform());
  }
  painter.setPen(Qt::NoPen);
  painter.setBrush(brush);
  // Antialiasing is used only for ellipses; rectangles are drawn without it.
  painter.setRenderHint(QPainter::Antialiasing, IsEllipse());
  if (IsEllipse())
    painter.drawEllipse(rect());
  else
    painter.drawRect(rect());
}

OverlayPanel::OverlayPanel(QWidget* parent) : QWidget(parent) {
  // Clicks pass through the panel, and with no system background only the children paint.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
}

void OverlayPanel::AppendChild(QWidget* child) {
  child->setParent(this);
  // Children are made mouse-transparent too; show() is needed because a child added to an already
  // visible parent stays hidden.
  child->setAttribute(Qt::WA_TransparentForMouseEvents);
  child->move(0, 0);
  child->show();
}

int OverlayPanel::ChildCount() const {
  // Counts every direct child widget, including ones not added through AppendChild.
  return static_cast<int>(findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly).size());
}

void ListComboBox::setItemsSource(std::shared_ptr<const void> source, const QStringList& texts) {
  source_ = std::move(source);
  clear();
  addItems(texts);
  // Cleared after refilling, since adding items to an empty box selects the first.
  setCurrentIndex(-1);
}

FlyoutButton::FlyoutButton(QWidget* parent) : QPushButton(parent) {
  // Queued, so the page's click handler has set the data context first.
  connect(
      this, &QPushButton::clicked, this, [this] { ShowFlyout(); }, Qt::QueuedConnection);
}

void FlyoutButton::setDataContext(std::any context) {
  dataContext_ = std::move(context);
  emit dataContextChanged();
}

QWidget* FlyoutButton::flyout() const {
  // An empty name finds nothing; otherwise the whole widget tree of the window is searched by
  // object name.
  if (flyoutName_.isEmpty()) return nullptr;
  return window()->findChild<QWidget*>(flyoutName_);
}

QRect PlacePopup(const QRect& anchor, const QSize& size, const QRect& available) {
  const int width = std::min(size.width(), available.width());
  const int height = std::min(size.height(), available.height());
  // QRect's right and bottom are inclusive, hence the +1s; e.g. area 1920x1080 at 0,0, popup
  // 300x200, anchor left 1800, top 1000, bottom 1029: x = min(1800, 1620) = 1620, y = 1030
  // overflows 1080, there is room above, so y = 800.
  const int x = std::max(std::min(anchor.left(), available.right() + 1 - width), available.left());
  int y = anchor.bottom() + 1;
  if (y + height > available.bottom() + 1) {
    // When neither side fits, the popup is bottom-aligned to the area, and the max below keeps it
    // from rising past the top.
    y = anchor.top() - height >= available.top() ? anchor.top() - height : available.bottom() + 1 - height;
  }
  return {QPoint(x, std::max(y, available.top())), QSize(width, height)};
}

void FlyoutButton::ShowFlyout() {
  QWidget* popup = flyout();
  if (!popup) return;
  // A flyout that is still a child becomes a Qt::Popup under the window, a top-level window of its
  // own.
  if (!popup->isWindow()) popup->setParent(window(), Qt::Popup);
  // Sized to its hint first, so PlacePopup works with its real size.
  popup->adjustSize();
  const QRect anchor(mapToGlobal(QPoint(0, 0)), size());
  // The screen the button is on; a button off every screen has the window's.
  const QScreen* screen = QGuiApplication::screenAt(anchor.center());
  if (!screen) screen = this->screen();
  popup->setGeometry(PlacePopup(anchor, popup->size(), screen->availableGeometry()));
  popup->show();
}

}  // namespace Controls
