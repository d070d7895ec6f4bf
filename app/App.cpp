/*
 * Connects the application object to the window. The root frame is the window's content, made on
 * first use. A launch or a file activation navigates that frame to the main page and then
 * activates the window. The markup type provider is made on the first type lookup.
 */
#include "app/App.h"

#include "app/AppWindow.h"
#include "platform/d3d11/ComBase.h"
#include "platform/ui/Application.h"

namespace Lumivex {

App::App() {
  // The suspending handler does nothing.
  ui::Application::Current().Suspending.Add([](ui::Application&, const ui::SuspendingEventArgs&) {});
}

Frame* App::RootFrame() {
  Window& window = Window::Current();
  // The cast yields null both when the window has no content and when its content is not a Frame.
  // In either case a new frame replaces it, and SetContent deletes the old content.
  auto* frame = qobject_cast<Frame*>(window.Content());
  if (!frame) {
    frame = new Frame;
    frame->CacheSize(1);
    window.SetContent(frame);
  }
  return frame;
}

void App::OnLaunched(const LaunchActivatedEventArgs& args) {
  Frame* frame = RootFrame();
  // A launch navigates only while the frame has no page, so a later launch keeps the current page
  // and only activates the window.
  if (!frame->Content()) {
    if (!frame->Navigate(L"Lumivex.MainPage", std::any(args.Arguments))) {
      throw HResultError(E_FAIL, "Failed to create initial page");
    }
  }
  Window::Current().Activate();
}

void App::OnFileActivated(const std::shared_ptr<FileActivatedEventArgs>& args) {
  Frame* frame = RootFrame();
  // A file activation always navigates, so any current page is replaced by a new one that receives
  // these args.
  if (!frame->Navigate(L"Lumivex.MainPage", std::any(args))) {
    throw HResultError(E_FAIL, "Failed to create initial page");
  }
  Window::Current().Activate();
}

std::shared_ptr<const XamlType> App::GetXamlType(const std::wstring& fullName) {
  if (!provider) provider = std::make_unique<XamlMetaDataProvider>();
  return provider->GetXamlType(fullName);
}

}  // namespace Lumivex
