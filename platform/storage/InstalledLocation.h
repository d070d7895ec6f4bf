// The folder the program is installed in: the one holding its executable,
// where the build places the package files beside it.
#pragma once

#include <filesystem>

namespace Windows::ApplicationModel {

// The executable's folder; the current folder when the system cannot tell.
std::filesystem::path InstalledLocation();

}  // namespace Windows::ApplicationModel
