/*
 * Checks DisplayOutputView: each stage id maps to a string-resource key, unknown ids fall back to
 * the Output key, and the default id is -2. The fake Resources answers "text of" plus the key and
 * counts lookups in an atomic, since several threads call it at once. The installed factory must
 * be called just once however many views and threads ask for text. The text itself is fetched
 * again on every Description call.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>
#include <vector>

#include "model/DisplayOutputView.h"

namespace Lumivex {
namespace {

class Resources final : public IStringResources {
 public:
  std::wstring GetString(const std::wstring& key) const override {
    ++lookups;
    return L"text of " + key;
  }
  mutable std::atomic<int> lookups{0};
};

TEST(DisplayOutputView, KeysByStageIdAndOneLoaderPerProcess) {
  auto resources = std::make_shared<Resources>();
  std::atomic<int> made{0};
  DisplayOutputView::SetResourceLoaderFactory([&] {
    ++made;
    return resources;
  });
  const std::pair<int32_t, const wchar_t*> cases[] = {
      {-2, L"DisplayOutputOutputString"},           {-1, L"DisplayOutputInputString"},
      {0, L"DisplayOutputPostProcessString"},       {128, L"DisplayOutputBlobMaskString"},
      {129, L"DisplayOutputOverlayString"},         {130, L"DisplayOutputApertureString"},
      {131, L"DisplayOutputGlareString"},           {132, L"DisplayOutputGlareOverlayString"},
      {133, L"DisplayOutputTonemappedImageString"}, {5, L"DisplayOutputOutputString"},
      {-3, L"DisplayOutputOutputString"},           {134, L"DisplayOutputOutputString"},
  };
  // Two first calls at once still make one loader.
  std::vector<std::thread> threads;
  // Each thread builds a view and asks for its text, so the four race to be the first to need a
  // loader.
  for (int i = 0; i < 4; ++i) threads.emplace_back([] { DisplayOutputView(131).Description(); });
  for (auto& t : threads) t.join();
  // Ids 5, -3 and 134 have no stage and fall back to the Output key.
  for (const auto& [id, key] : cases) {
    const DisplayOutputView view(id);
    EXPECT_EQ(view.Id(), id);
    EXPECT_EQ(view.Description(), std::wstring(L"text of ") + key) << id;
  }
  EXPECT_EQ(DisplayOutputView().Id(), -2);
  EXPECT_EQ(DisplayOutputView().Description(), L"text of DisplayOutputOutputString");
  EXPECT_EQ(made, 1);
  // The text is looked up anew on every call.
  const int before = resources->lookups;
  DisplayOutputView(0).Description();
  DisplayOutputView(0).Description();
  EXPECT_EQ(resources->lookups, before + 2);
}

}  // namespace
}  // namespace Lumivex
