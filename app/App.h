// The application object: puts the one page into a frame in the window on
// launch and on file activation. Keeps no state of its own.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/MainPage.h"
#include "app/SingleInstance.h"
#include "app/XamlMetaDataProvider.h"

namespace Lumivex {

struct LaunchActivatedEventArgs {
  std::wstring Arguments;
};

class App {
 public:
  App();

  void OnLaunched(const LaunchActivatedEventArgs& args);
  void OnFileActivated(const std::shared_ptr<FileActivatedEventArgs>& args);

  // Markup type lookups, answered by the provider made on the first lookup.
  std::shared_ptr<const XamlType> GetXamlType(const std::wstring& fullName);
  std::vector<std::wstring> GetXmlnsDefinitions() const { return {}; }

 private:
  class Frame* RootFrame();

  std::unique_ptr<XamlMetaDataProvider> provider;
};

// A command line split at its first "--": the program name and what precedes
// it go to Qt, which takes its own options and leaves the rest as files;
// whatever follows is a file, however it looks.
struct CommandLine {
  std::vector<char*> qt;
  std::vector<std::string> files;
};
CommandLine SplitCommandLine(int argc, char** argv);
// The files of a command line once Qt has left the first `qtLeft` entries of
// its part: made absolute, in order, without the program's name and without
// empty names. None for a launch.
ActivationFiles ActivationFilesOf(const CommandLine& line, int qtLeft);

enum class StartOutcome { HandedOver, OwnWindow, Failed };

// A start's activation once Qt runs: `files` go to this user's running
// instance when it takes them; else `app` activates them in this process's own
// window, `server` listens for later starts, and a log line says why an
// instance found was handed nothing. Failed when the activation failed.
StartOutcome StartActivation(App& app, InstanceServer& server, const ActivationFiles& files);

// The process entry: runs the Qt application with `argv` until it ends.
// "lumivex FILE..." is a file activation with those files, "lumivex" a
// launch; when Lumivex already runs in this session, the activation goes to
// the running instance and this process ends.
int Start(int argc, char** argv);

}  // namespace Lumivex
