#include <gtest/gtest.h>

#include <string>

#include "engine/PathLength.h"

namespace {

using Lumivex::kMaxPathLength;
using Lumivex::Utf16Length;

// A save path is refused by its length in 16-bit units; its UTF-8 bytes,
// which a name in any script but Latin runs to two to four times, must not count.
TEST(PathLength, CountsSixteenBitUnitsNotUtf8Bytes) {
  struct Case {
    std::wstring text;
    size_t units;
  };
  const Case cases[] = {
      {L"", 0},
      {L"/tmp/a.png", 10},
      {std::wstring(259, L'\u00e9'), 259},      // two UTF-8 bytes each
      {std::wstring(100, L'\u6c34'), 100},      // three UTF-8 bytes each
      {L"\U0001F31E.png", 6},                   // beyond the first plane: a surrogate pair
      {std::wstring(130, L'\U0001F31E'), 260},  // just past the limit
  };
  for (const Case& c : cases) EXPECT_EQ(Utf16Length(c.text), c.units);
  EXPECT_LE(Utf16Length(std::wstring(259, L'\u00e9')), kMaxPathLength) << "a long accented name is still savable";
  EXPECT_GT(Utf16Length(std::wstring(130, L'\U0001F31E')), kMaxPathLength);
}

}  // namespace
