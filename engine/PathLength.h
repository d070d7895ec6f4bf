// The length limit of a path the platform can hand to its file functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Lumivex {

// The platform's MAX_PATH less its terminating character.
inline constexpr size_t kMaxPathLength = 259;

// The length in 16-bit units, as the platform's wide strings count it: a
// character beyond the first plane takes two, any other character one, however
// many bytes its UTF-8 form has.
inline size_t Utf16Length(const std::wstring& text) {
  size_t length = 0;
  for (const wchar_t c : text) length += static_cast<uint32_t>(c) > 0xFFFF ? 2 : 1;
  return length;
}

}  // namespace Lumivex
