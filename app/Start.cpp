// The process entry's work: the Qt application, the hand-over to a running
// instance, and the first activation.
#include <QApplication>
#include <QDir>
#include <filesystem>
#include <string_view>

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

std::shared_ptr<FileActivatedEventArgs> ActivationOf(const ActivationFiles& files) {
  auto args = std::make_shared<FileActivatedEventArgs>();
  for (const std::filesystem::path& file : files) args->Files.emplace_back(file);
  return args;
}

// A launch without files, else a file activation. Activations handed over
// later run as handlers of the event loop: a failure is reported and consumed.
bool Activate(App& app, const ActivationFiles& files) {
  try {
    if (files.empty())
      app.OnLaunched({});
    else
      app.OnFileActivated(ActivationOf(files));
    return true;
  } catch (const std::exception& e) {
    qWarning("Activation failed: %s", e.what());
    return false;
  }
}

// Made absolute before the package folder becomes the current one; the bytes
// of the name stay as given.
std::filesystem::path AbsolutePath(const char* name) {
  std::error_code error;
  std::filesystem::path path = std::filesystem::absolute(name, error);
  return error ? std::filesystem::path(name) : path;
}

}  // namespace

CommandLine SplitCommandLine(int argc, char** argv) {
  CommandLine line;
  int i = 0;
  for (; i < argc && std::string_view(argv[i]) != "--"; ++i) line.qt.push_back(argv[i]);
  for (++i; i < argc; ++i) line.files.emplace_back(argv[i]);
  return line;
}

ActivationFiles ActivationFilesOf(const CommandLine& line, int qtLeft) {
  ActivationFiles files;
  // The first of Qt's part is the program's own name, never a file; an empty
  // name (a script's empty variable) names none either.
  const auto add = [&files](const char* name) {
    if (*name != '\0') files.push_back(AbsolutePath(name));
  };
  for (int i = 1; i < qtLeft && i < static_cast<int>(line.qt.size()) && line.qt[i]; ++i) add(line.qt[i]);
  for (const std::string& file : line.files) add(file.c_str());
  return files;
}

StartOutcome StartActivation(App& app, InstanceServer& server, const ActivationFiles& files) {
  const HandOverResult handOver = HandOverToRunningInstance(files);
  if (handOver.delivered) return StartOutcome::HandedOver;
  if (!handOver.failure.isEmpty()) {
    qWarning("Lumivex handed nothing over to a running instance (%s) and opens its own window",
             qPrintable(handOver.failure));
  }
  // Copies of instances that ended without removing them; a live one's stay.
  Windows::Storage::RemoveAbandonedCopies();
  if (!server.Listen()) {
    const QString path = InstanceSocketPath();
    qWarning("Lumivex cannot listen for later starts at %s",
             path.isEmpty() ? "a folder of this user's alone: there is none" : qPrintable(path));
  }
  return Activate(app, files) ? StartOutcome::OwnWindow : StartOutcome::Failed;
}

int Start(int argc, char** argv) {
  CommandLine line = SplitCommandLine(argc, argv);
  int qtArgc = static_cast<int>(line.qt.size());
  line.qt.push_back(nullptr);
  QApplication application(qtArgc, line.qt.data());
  QApplication::setApplicationName(QStringLiteral("Lumivex"));
  // Qt has taken its options out of its part: what it left names files too,
  // before those after "--".
  const ActivationFiles files = ActivationFilesOf(line, qtArgc);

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
  InstanceServer server([&app](const ActivationFiles& handed) { Activate(app, handed); });
  switch (StartActivation(app, server, files)) {
    case StartOutcome::HandedOver:
      return 0;
    case StartOutcome::Failed:
      return 1;
    case StartOutcome::OwnWindow:
      break;
  }
  // Whatever else is still open (a dialog, a notice), the window's close ends the program.
  QObject::connect(&Window::Current(), &Window::closed, &application, &QCoreApplication::quit, Qt::QueuedConnection);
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
