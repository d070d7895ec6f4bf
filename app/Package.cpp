#include "app/Package.h"

#include <QCoreApplication>

namespace Lumivex {

std::filesystem::path PackageFolder() {
  const std::filesystem::path exe = QCoreApplication::applicationDirPath().toStdString();
  if (std::filesystem::exists(exe / "MainPage.ui")) return exe;
  return exe.parent_path() / "share" / "lumivex";
}

std::filesystem::path PackageFile(const std::wstring& uri) {
  static const std::wstring scheme = L"ms-appx:///";
  std::wstring name = uri.starts_with(scheme) ? uri.substr(scheme.size()) : uri;
  if (name.ends_with(L".xaml")) name = name.substr(0, name.size() - 5) + L".ui";
  return PackageFolder() / std::filesystem::path(name);
}

}  // namespace Lumivex
