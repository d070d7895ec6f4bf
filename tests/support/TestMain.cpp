// The main of every test program. A listener fails each test during which the
// Vulkan validation layer reported a warning or an error, or the Direct3D 11
// layer wrote a debug line no ExpectLayerMessages took (LayerMessages.h).
#include <gtest/gtest.h>

#include <cstdlib>

#include "LayerMessages.h"
#include "platform/d3d11/Testing.h"

namespace {

class ValidationListener : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override {
    // Messages from before the test (static set-up) were printed already; they belong to no test.
    d3d11test::TakeValidationMessages();
    gputest::TakeUnexpectedLayerMessages();
  }
  void OnTestEnd(const ::testing::TestInfo&) override {
    Report(d3d11test::TakeValidationMessages(), "Vulkan validation message(s)");
    Report(gputest::TakeUnexpectedLayerMessages(),
           "unexpected line(s) of the Direct3D 11 layer (a test that provokes them holds a "
           "gputest::ExpectLayerMessages)");
  }
  static void Report(const std::vector<std::string>& messages, const char* what) {
    if (messages.empty()) return;
    std::string all;
    for (const std::string& m : messages) all += m + "\n";
    ADD_FAILURE() << messages.size() << " " << what << " during the test:\n" << all;
  }
};

}  // namespace

// Allocations that libraries under ours keep for the life of the process,
// not ours to free: jxrlib's decoder state and OpenImageIO's per-thread error
// text after malformed files, fontconfig's caches once Qt lays out text, and
// the D-Bus connection state Qt's X11 platform keeps in a real window.
// OpenImageIO is built without frame pointers, so the fast unwinder often
// stops at the string copy inside its error call; the copy's frame then
// stands for it. Only a string buffer leaked on its own matches that frame:
// a leaked object of ours is still reported as the direct leak it is.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:WMPAlloc\n"
         "leak:OpenImageIO_v2_4::ImageInput::geterror\n"
         "leak:std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >::_M_assign\n"
         "leak:libfontconfig.so\n"
         "leak:libdbus-1.so\n";
}

int main(int argc, char** argv) {
  // Headless unless the caller chose otherwise.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  setenv("LUMIVEX_VALIDATION", "1", 0);
  ::testing::InitGoogleTest(&argc, argv);
  // gtest delivers OnTestEnd in reverse order: appended after the default printer,
  // the listener runs before it, so its failure is reported with the test.
  ::testing::UnitTest::GetInstance()->listeners().Append(new ValidationListener);
  return RUN_ALL_TESTS();
}
