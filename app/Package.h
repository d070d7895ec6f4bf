// The application's package: the folder that holds the program's files (the
// compiled shaders, the page markup, the string resources and the images).
#pragma once

#include <filesystem>
#include <string>

namespace Lumivex {

// The executable's folder when it holds the markup (a build tree), else the
// installed data folder beside it (<prefix>/share/lumivex).
std::filesystem::path PackageFolder();

// The file behind an "ms-appx:///" address: markup ".xaml" names are served by
// the ".ui" file of the same name. Other addresses are paths in the package.
std::filesystem::path PackageFile(const std::wstring& uri);

}  // namespace Lumivex
