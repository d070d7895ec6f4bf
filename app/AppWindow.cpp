#include "app/AppWindow.h"

#include <QCloseEvent>
#include <QMessageBox>
#include <QVBoxLayout>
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

}  // namespace

Window& Window::Current() {
  static Window* window = new Window;  // lives as long as the process's Qt application
  return *window;
}

Window::Window() {
  setWindowTitle(QStringLiteral("Lumivex"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  resize(1280, 800);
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
