/*
 * Creates the one Qt application the widget tests need and pumps the main thread's event loop for
 * them.
 */
#include "UiTestApplication.h"

#include <QApplication>
#include <QMessageBox>
#include <QThread>

namespace uitest {

void EnsureApplication() {
  // Any existing application is kept, so each fixture's SetUp may call this.
  if (QCoreApplication::instance()) return;
  // Headless unless the runner chose a platform.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Static because QApplication keeps references to argc and argv for its whole life.
  static int argc = 1;
  static char name[] = "ui_test";
  static char* argv[] = {name, nullptr};
  new QApplication(argc, argv);  // lives for the process, as in the program
}

bool ProcessEventsUntil(const std::function<bool()>& done) {
  while (!done()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // Sleeps only while still waiting, so a met condition returns at once.
    if (!done()) QThread::msleep(1);
  }
  return true;
}

void ProcessPendingEvents() {
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

std::vector<QMessageBox*> VisibleMessageBoxes() {
  std::vector<QMessageBox*> boxes;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) boxes.push_back(box);
  }
  return boxes;
}

}  // namespace uitest
