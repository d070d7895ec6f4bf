// The test main (TestMain.cpp) fails every test during which the Direct3D 11
// layer wrote a debug line: a call it refused or ignored, or a device it
// marked removed. A test that provokes such lines on purpose holds an
// ExpectLayerMessages around the calls that do, and checks what they wrote:
//
//   gputest::ExpectLayerMessages expected;
//   context->CopyResource(small, large);
//   EXPECT_TRUE(expected.Contains("CopyResource ignored: the textures differ in size"));
//
// Lines written before it was made, or after it is gone, still fail the test.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace gputest {

class ExpectLayerMessages {
 public:
  ExpectLayerMessages();
  ~ExpectLayerMessages();
  ExpectLayerMessages(const ExpectLayerMessages&) = delete;
  ExpectLayerMessages& operator=(const ExpectLayerMessages&) = delete;

  // Every line written since construction, in order.
  const std::vector<std::string>& Lines();
  // Whether one of them contains `text`.
  bool Contains(std::string_view text);

 private:
  std::vector<std::string> lines_;
};

// For the test main: lines that no ExpectLayerMessages took, since the last call.
std::vector<std::string> TakeUnexpectedLayerMessages();

}  // namespace gputest
