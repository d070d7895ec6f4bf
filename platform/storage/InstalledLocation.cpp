/*
 * Finds the executable's folder through the /proc/self/exe link; when that link cannot be read, it
 * returns the current folder, or an empty path if that fails as well.
 */
#include "platform/storage/InstalledLocation.h"

#include <system_error>

namespace Windows::ApplicationModel {

std::filesystem::path InstalledLocation() {
  std::error_code error;
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || executable.empty()) return std::filesystem::current_path(error);
  return executable.parent_path();
}

}  // namespace Windows::ApplicationModel
