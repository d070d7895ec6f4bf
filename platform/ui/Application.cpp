/*
 * Returns the process's single Application, built on first use as a function-local static.
 */
#include "platform/ui/Application.h"

namespace ui {

Application& Application::Current() {
  static Application application;
  return application;
}

}  // namespace ui
