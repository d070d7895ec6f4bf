// The package's string resources hold a text for every key the system looks
// up: the status line's keys and the stage names.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "app/ResourceLoader.h"

namespace apptest {
namespace {

TEST(PackageResources, EveryKeyLookedUpHasATextOfItsOwn) {
  const Lumivex::ResourceLoader resources;
  EXPECT_NE(resources.GetString(L"StatusString"), L"");
  // The keys a processing run reports, and the per-light-source glare keys.
  std::vector<std::wstring> statusKeys = {
      L"StatusIdleString",          L"StatusLoadingString", L"StatusTonemappingString", L"StatusTonemappingMai",
      L"StatusBlobdetectionString", L"StatusGlaringString", L"StatusDisplayingString",  L"StatusDoneString"};
  for (int i = 0; i < 8; ++i) statusKeys.push_back(L"StatusGlaringString" + std::to_wstring(i));
  std::vector<std::wstring> stageKeys = {
      L"DisplayOutputOutputString",          L"DisplayOutputInputString",    L"DisplayOutputPostProcessString",
      L"DisplayOutputTonemappedImageString", L"DisplayOutputBlobMaskString", L"DisplayOutputOverlayString",
      L"DisplayOutputApertureString",        L"DisplayOutputGlareString",    L"DisplayOutputGlareOverlayString"};
  for (const auto* keys : {&statusKeys, &stageKeys}) {
    std::set<std::wstring> texts;
    for (const std::wstring& key : *keys) {
      const std::wstring text = resources.GetString(key);
      EXPECT_NE(text, L"") << std::string(key.begin(), key.end());
      // Two keys showing one text would leave the user unable to tell them apart.
      EXPECT_TRUE(texts.insert(text).second) << std::string(key.begin(), key.end());
    }
  }
  // A light source's glare names that light source.
  for (int i = 0; i < 8; ++i) {
    const std::wstring text = resources.GetString(L"StatusGlaringString" + std::to_wstring(i));
    EXPECT_TRUE(text.ends_with(L" " + std::to_wstring(i))) << i;
  }
}

}  // namespace
}  // namespace apptest
