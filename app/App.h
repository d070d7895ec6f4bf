// The application object: puts the one page into a frame in the window on
// launch and on file activation. Keeps no state of its own.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/MainPage.h"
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

// The process entry: runs the Qt application with `argv` until it ends.
// "lumivex FILE..." is a file activation with those files, "lumivex" a
// launch; when Lumivex already runs in this session, the activation goes to
// the running instance and this process ends.
int Start(int argc, char** argv);

}  // namespace Lumivex
