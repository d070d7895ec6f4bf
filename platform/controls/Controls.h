// Controls of the markup layer on Qt Widgets. Each offers what the page uses
// of the platform's control of the same role; the markup file creates them by
// class name and sets their properties by name.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QWidget>
#include <any>
#include <memory>

#include "platform/markup/Brush.h"

class QSlider;
class QLabel;

namespace Controls {

// A range control with a double value. The value always lies in
// [minimum, maximum]: a write outside is moved to the nearer end. Writes keep
// the exact double; dragging sets minimum + k x stepFrequency.
class Slider : public QWidget {
  Q_OBJECT
  Q_PROPERTY(double minimum READ minimum WRITE setMinimum)
  Q_PROPERTY(double maximum READ maximum WRITE setMaximum)
  Q_PROPERTY(double stepFrequency READ stepFrequency WRITE setStepFrequency)
  Q_PROPERTY(double value READ value WRITE setValue)
  Q_PROPERTY(QString unit READ unit WRITE setUnit)
  Q_PROPERTY(int decimals READ decimals WRITE setDecimals)

 public:
  explicit Slider(QWidget* parent = nullptr);

  double minimum() const { return minimum_; }
  void setMinimum(double value);
  double maximum() const { return maximum_; }
  void setMaximum(double value);
  double stepFrequency() const { return step_; }
  void setStepFrequency(double value);
  double value() const { return value_; }
  // Emits valueChanged when the stored value changes.
  void setValue(double value);
  QString unit() const { return unit_; }
  void setUnit(const QString& unit);
  int decimals() const { return decimals_; }
  void setDecimals(int decimals);

  // The track the user drags (for tests and input tools).
  QSlider* track() const { return track_; }

 signals:
  void valueChanged(double oldValue, double newValue);

 private:
  void SyncTrack();
  void SyncLabel();

  QSlider* track_;
  QLabel* label_;
  double minimum_ = 0.0;
  double maximum_ = 1.0;
  double step_ = 0.01;
  double value_ = 0.0;
  QString unit_;
  int decimals_ = 2;
};

// A bar showing a double value from 0 to 100 (kept exactly; drawn in tenths).
class ProgressBar : public QProgressBar {
  Q_OBJECT

 public:
  explicit ProgressBar(QWidget* parent = nullptr);
  double progress() const { return value_; }
  void setProgress(double value);

 private:
  double value_ = 0.0;
};

// An on / off switch; `toggled` is raised whenever the on state changes.
class ToggleSwitch : public QCheckBox {
  Q_OBJECT

 public:
  explicit ToggleSwitch(QWidget* parent = nullptr);
  bool isOn() const { return isChecked(); }
  void setOn(bool on) { setChecked(on); }
};

// A rectangle painted with a brush; no fill paints nothing.
class Shape : public QWidget {
  Q_OBJECT

 public:
  explicit Shape(QWidget* parent = nullptr);
  std::shared_ptr<Markup::Brush> fill() const { return fill_; }
  void setFill(std::shared_ptr<Markup::Brush> brush);

 protected:
  void paintEvent(QPaintEvent* event) override;
  virtual bool IsEllipse() const { return false; }

 private:
  std::shared_ptr<Markup::Brush> fill_;
};

class Ellipse : public Shape {
  Q_OBJECT

 public:
  explicit Ellipse(QWidget* parent = nullptr) : Shape(parent) {}

 protected:
  bool IsEllipse() const override { return true; }
};

// A panel whose children are laid over each other from its top-left corner
// at their own size; it lets pointer input through to what lies below.
class OverlayPanel : public QWidget {
  Q_OBJECT

 public:
  explicit OverlayPanel(QWidget* parent = nullptr);
  // Appends `child` (taking ownership) at the top-left corner.
  void AppendChild(QWidget* child);
  int ChildCount() const;
};

// A combo box that shows the entries of a list it does not own. The list is
// identified by the shared object handed in; the entries' texts come with it.
class ListComboBox : public QComboBox {
  Q_OBJECT

 public:
  explicit ListComboBox(QWidget* parent = nullptr) : QComboBox(parent) {}
  // Replaces the entries; the selection becomes none (-1) until set.
  void setItemsSource(std::shared_ptr<const void> source, const QStringList& texts);
  const std::shared_ptr<const void>& itemsSource() const { return source_; }

 private:
  std::shared_ptr<const void> source_;
};

// Where a popup of `size` opens for an `anchor`, all in global coordinates:
// below the anchor and aligned with its left edge, kept inside `available` (the
// screen's area for windows) as Qt's own popups are: moved left off the right
// edge, above the anchor when only there is room, never past the top or left,
// and no larger than the area.
QRect PlacePopup(const QRect& anchor, const QSize& size, const QRect& available);

// A button with a data context; clicking it opens its flyout (the widget named
// by `flyoutName` in the same window) next to it, after the click handlers ran,
// inside the screen's available area.
class FlyoutButton : public QPushButton {
  Q_OBJECT
  Q_PROPERTY(QString flyoutName READ flyoutName WRITE setFlyoutName)

 public:
  explicit FlyoutButton(QWidget* parent = nullptr);
  const std::any& dataContext() const { return dataContext_; }
  void setDataContext(std::any context);
  QString flyoutName() const { return flyoutName_; }
  void setFlyoutName(const QString& name) { flyoutName_ = name; }
  // The flyout widget, or null when the window has none of that name.
  QWidget* flyout() const;

 signals:
  void dataContextChanged();

 private:
  void ShowFlyout();

  std::any dataContext_;
  QString flyoutName_;
};

}  // namespace Controls
