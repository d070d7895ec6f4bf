/*
 * Checks that HasFileType matches a type against an extension list regardless of letter case but
 * only as a whole entry, and that every list holds lower-case entries starting with a dot, with
 * each save list also found in WicExtensions.
 */
#include <gtest/gtest.h>

#include "engine/FileExtensions.h"

namespace Lumivex {
namespace {

// One table row: the type to test, the list it is looked up in, and whether HasFileType should
// report a match.
struct TypeCase {
  const wchar_t* type;
  const ExtensionList* list;
  bool expected;
};

TEST(FileExtensions, HasFileTypeIgnoresCaseAndNeedsTheWholeType) {
  // The false rows show that a type must equal an entry apart from case: no dot, a bare dot, a
  // prefix, an extra letter or a trailing space all miss.
  const TypeCase cases[] = {
      {L".hdr", &HdrExtensions, true},  {L".HDR", &HdrExtensions, true},   {L".XyZe", &HdrExtensions, true},
      {L".JPG", &WicExtensions, true},  {L".jpeg", &JpegExtensions, true}, {L".Tiff", &TiffExtensions, true},
      {L".jxr", &WmpExtensions, true},  {L".dds", &DdsExtensions, true},   {L".TGA", &TgaExtensions, true},
      {L"", &HdrExtensions, false},     {L".", &HdrExtensions, false},     {L"hdr", &HdrExtensions, false},
      {L".hd", &HdrExtensions, false},  {L".hdrx", &HdrExtensions, false}, {L".png", &JpegExtensions, false},
      {L".dds", &WicExtensions, false}, {L".hdr ", &HdrExtensions, false},
  };
  for (const TypeCase& c : cases) {
    // The message prints the type's length so failing rows can be told apart, e.g. 5 for ".hdr "
    // with its trailing space.
    EXPECT_EQ(HasFileType(c.type, *c.list), c.expected) << std::wstring(c.type).size();
  }
}

TEST(FileExtensions, ListsAreLowerCaseWithTheirDot) {
  for (const ExtensionList* list : {&HdrExtensions, &DdsExtensions, &TgaExtensions, &WicExtensions, &BmpExtensions,
                                    &JpegExtensions, &PngExtensions, &TiffExtensions, &WmpExtensions}) {
    for (const std::wstring& entry : *list) {
      // A dot plus at least one character, which also keeps entry[0] below in range.
      ASSERT_GE(entry.size(), 2u);
      EXPECT_EQ(entry[0], L'.');
      for (wchar_t c : entry) EXPECT_FALSE(c >= L'A' && c <= L'Z');
    }
  }
  // Every save list is part of what can be opened.
  for (const ExtensionList* list : {&BmpExtensions, &JpegExtensions, &PngExtensions, &TiffExtensions, &WmpExtensions}) {
    for (const std::wstring& entry : *list) EXPECT_TRUE(HasFileType(entry, WicExtensions));
  }
}

}  // namespace
}  // namespace Lumivex
