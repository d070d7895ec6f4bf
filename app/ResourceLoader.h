// The application's string resources: "Resources.strings" in the package, one
// "Key=Text" per line (UTF-8; lines starting with # are comments).
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "model/DisplayOutputView.h"

namespace Lumivex {

class ResourceLoader final : public IStringResources {
 public:
  // The package's default resources. Raises HResultError when the file cannot
  // be read.
  ResourceLoader();
  explicit ResourceLoader(const std::filesystem::path& file);

  // The text of `key`; an unknown key gives the empty string.
  std::wstring GetString(const std::wstring& key) const override;

 private:
  std::map<std::wstring, std::wstring> texts;
};

}  // namespace Lumivex
