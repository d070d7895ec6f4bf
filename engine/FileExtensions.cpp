/*
 * Checks a file type against an extension list by comparing lengths first, then each character
 * after lowering both sides with towlower.
 */
#include "engine/FileExtensions.h"

#include <cwctype>

namespace Lumivex {

bool HasFileType(const std::wstring& fileType, const ExtensionList& list) {
  if (fileType.empty()) return false;
  for (const std::wstring& entry : list) {
    if (entry.size() != fileType.size()) continue;
    bool same = true;
    // The loop stops at the first mismatch; ".JPG" against ".jpg" lowers to equal characters and
    // matches.
    for (size_t i = 0; i < entry.size() && same; ++i) {
      same = std::towlower(static_cast<wint_t>(entry[i])) == std::towlower(static_cast<wint_t>(fileType[i]));
    }
    if (same) return true;
  }
  return false;
}

}  // namespace Lumivex
