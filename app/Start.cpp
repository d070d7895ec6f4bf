// The process entry's work: the Qt application, the hand-over to a running
// instance, and the first activation.
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <filesystem>

#include "app/App.h"
#include "app/AppWindow.h"
#include "app/Package.h"
#include "app/ResourceLoader.h"
#include "app/SingleInstance.h"
#include "platform/async/Dispatcher.h"
#include "platform/imaging/DecoderProcess.h"
#include "platform/pickers/QtFilePickers.h"
#include "platform/storage/TemporaryCopies.h"
#include "platform/ui/CoreDispatcher.h"

namespace Lumivex {

namespace {

std::shared_ptr<FileActivatedEventArgs> ActivationOf(const QStringList& files) {
  auto args = std::make_shared<FileActivatedEventArgs>();
  for (const QString& file : files) args->Files.emplace_back(std::filesystem::path(file.toStdString()));
  return args;
}

// A launch without files, else a file activation. Activations handed over
// later run as handlers of the event loop: a failure is reported and consumed.
bool Activate(App& app, const QStringList& files) {
  try {
    if (files.isEmpty())
      app.OnLaunched({});
    else
      app.OnFileActivated(ActivationOf(files));
    return true;
  } catch (const std::exception& e) {
    qWarning("Activation failed: %s", e.what());
    return false;
  }
}

}  // namespace

int Start(int argc, char** argv) {
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Lumivex"));
  QStringList files;
  for (const QString& argument : QApplication::arguments().mid(1)) files << QFileInfo(argument).absoluteFilePath();
  if (HandOverToRunningInstance(files)) return 0;
  // Copies of instances that ended without removing them; a live one's stay.
  Windows::Storage::RemoveAbandonedCopies();

  // Shader files are opened by bare name from the package folder.
  std::filesystem::current_path(PackageFolder());
  Windows::Foundation::SetCurrentDispatcher(ui::CoreDispatcher::ForUiThread());
  ui::CoreDispatcher::SetUnhandledExceptionHandler([](std::exception_ptr error) {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      qWarning("Unhandled exception: %s", e.what());
    } catch (...) {
      qWarning("Unhandled exception");
    }
  });
  Windows::Storage::Pickers::SetFilePickerService(std::make_shared<Windows::Storage::Pickers::QtFilePickerService>());
  DisplayOutputView::SetResourceLoaderFactory([] { return std::make_shared<ResourceLoader>(); });

  App app;
  InstanceServer server([&app](const QStringList& handed) { Activate(app, handed); });
  if (!server.Listen()) qWarning("Lumivex cannot listen at %s", qPrintable(InstanceSocketPath()));
  // Whatever else is still open (a dialog, a notice), the window's close ends the program.
  QObject::connect(&Window::Current(), &Window::closed, &application, &QCoreApplication::quit, Qt::QueuedConnection);
  if (!Activate(app, files)) return 1;
  const int code = QApplication::exec();
  // A read still waiting for its decoding process would hold the panel past
  // the time of one step: it is abandoned, and that process killed.
  DirectX::detail::AbandonDecoderReads();
  // A closed window's pages go now, off the event loop: their panels wait for
  // the step in flight, and nothing of the process runs past it.
  Window::Current().SetContent(nullptr);
  return code;
}

}  // namespace Lumivex
