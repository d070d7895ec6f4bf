#include "app/AppWindow.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>

#include "app/MainPage.h"
#include "app/MarkupLoader.h"
#include "app/XamlMetaDataProvider.h"
#include "engine/HdrPanel.h"

namespace Lumivex {

namespace {

// The panels of a replaced page stop at their next step; the page goes once
// their workers have ended, so that the UI thread never waits for them.
void DeleteWhenIdle(QWidget* page) {
  const QList<HdrPanel*> panels = page->findChildren<HdrPanel*>();
  if (panels.isEmpty()) {
    page->deleteLater();
    return;
  }
  const QPointer<QWidget> guard(page);
  auto left = std::make_shared<qsizetype>(panels.size());
  for (HdrPanel* panel : panels) {
    panel->Close();
    panel->WhenIdle([guard, left] {
      if (--*left == 0 && guard) guard->deleteLater();
    });
  }
}

// What a first start asks for on a screen with room for it.
constexpr QSize kPreferredSize(1280, 800);

}  // namespace

QRect StartGeometry(const QRect& available, const QMargins& frame, const QSize& minimum) {
  const QSize room = available.size().shrunkBy(frame);
  const QSize size = kPreferredSize.boundedTo(room).expandedTo(minimum);
  // Centred, and where it cannot fit, its top left corner on the screen.
  const QPoint corner(available.left() + frame.left() + std::max(0, (room.width() - size.width()) / 2),
                      available.top() + frame.top() + std::max(0, (room.height() - size.height()) / 2));
  return {corner, size};
}

Window& Window::Current() {
  static Window* window = new Window;  // lives as long as the process's Qt application
  return *window;
}

Window::Window() {
  setWindowTitle(QStringLiteral("Lumivex"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
}

void Window::SetContent(QWidget* widget) {
  if (content == widget) return;
  delete content.data();
  content = widget;
  if (widget) layout()->addWidget(widget);
}

void Window::closeEvent(QCloseEvent* event) {
  if (content) {
    for (HdrPanel* panel : content->findChildren<HdrPanel*>()) panel->Close();
  }
  // A notice left open would otherwise outlast the window it belongs to.
  for (QMessageBox* box : findChildren<QMessageBox*>()) box->close();
  QWidget::closeEvent(event);
  emit closed();
}

void Window::Activate() {
  activated = true;
  // Placed on the screen it opens on each time it is shown, as the window
  // system's frame (once known) and the page's minimum size allow.
  if (!isVisible()) {
    const QScreen* on = screen() ? screen() : QGuiApplication::primaryScreen();
    if (on) {
      const QRect frame = frameGeometry(), inner = geometry();
      const QMargins margins(inner.left() - frame.left(), inner.top() - frame.top(), frame.right() - inner.right(),
                             frame.bottom() - inner.bottom());
      setGeometry(StartGeometry(on->availableGeometry(), margins, minimumSizeHint()));
    }
  }
  show();
  raise();
  activateWindow();
}

Frame::Frame(QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
}

bool Frame::Navigate(const std::wstring& pageType, const std::any& parameter) {
  const auto type = MarkupTypeInformation().GetXamlType(pageType);
  if (!type || !type->IsConstructible()) return false;
  const std::any made = type->ActivateInstance();
  auto* const* widget = std::any_cast<QWidget*>(&made);
  if (!widget || !*widget) return false;
  auto* page = qobject_cast<MainPage*>(*widget);
  if (!page) {
    delete *widget;
    return false;
  }
  if (content) {
    content->hide();
    DeleteWhenIdle(content);
  }
  content = page;
  layout()->addWidget(page);
  page->show();
  page->OnNavigatedTo(parameter);
  return true;
}

}  // namespace Lumivex
