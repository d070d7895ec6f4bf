/*
 * Connects the dispatcher interface to a Qt event loop. RunAsync posts work through PostQueuedCall
 * against a context object, which defaults to the application instance. ProcessEventsUntil pumps
 * events until a condition holds or the timeout passes.
 */
#include "platform/async/QtDispatcher.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <stdexcept>

#include "platform/async/QueuedCall.h"

namespace Windows::Foundation {

QtDispatcher::QtDispatcher(QObject* context) : context_(context ? context : QCoreApplication::instance()) {
  if (!context_) throw std::logic_error("QtDispatcher needs a QCoreApplication or a context object");
}

void QtDispatcher::RunAsync(std::function<void()> work) { PostQueuedCall(context_.data(), std::move(work)); }

bool ProcessEventsUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    // On timeout, the condition is checked once more, so a completion at the last moment still
    // gives true.
    if (timer.elapsed() >= timeout.count()) return done();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QCoreApplication::sendPostedEvents();
    if (!done()) QThread::msleep(1);
  }
  return true;
}

}  // namespace Windows::Foundation
