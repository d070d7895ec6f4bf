// The decoder server and its decoding processes as another program starts
// them: confined while they run, and gone once that program is.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include "ImagingTestSupport.h"
#include "ProcessTree.h"
#include "platform/imaging/DecoderProcess.h"
#include "platform/imaging/DecoderProtocol.h"

using namespace DirectX;
using namespace DirectX::detail;
using namespace imaging_test;

namespace {

// A stand-in for the program, forked before this process reads anything: it
// opens a file in a decoder that hangs, so that its server and decoding
// process stay alive until something ends them. This process adopts
// whatever outlives it, so that a decoder left behind can be seen and ended.
class DecoderOfAnotherProgram : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    image_ = dir_ / "image.tga";
    std::ofstream(image_, std::ios::binary) << "any bytes: the decoder hangs before it reads them";
    program_ = ::fork();
    ASSERT_GE(program_, 0);
    if (program_ == 0) {
      ScratchImage image;
      const DecoderLimits forever{uint64_t(64) << 20, 3600, 3600 * 1000};
      ReadInDecoderProcess(decoder::kTestHang, image_, image, forever);
      ::_exit(0);
    }
    server_ = OnlyChildOf(program_);
    ASSERT_GT(server_, 0) << "no decoder server";
    decoding_ = OnlyChildOf(server_);
    ASSERT_GT(decoding_, 0) << "no decoding process";
  }

  void TearDown() override {
    for (pid_t pid : {program_, server_, decoding_}) {
      if (pid > 0 && Alive(pid)) ::kill(pid, SIGKILL);
    }
    while (::waitpid(-1, nullptr, 0) > 0) {
    }
  }

  // Alive, and not yet ended: a process that has ended but waits to be
  // reaped is a zombie.
  static bool Alive(pid_t pid) {
    const std::string state = StatusField(pid, "State");
    return !state.empty() && state[0] != 'Z';
  }

  TemporaryDirectory dir_;
  std::filesystem::path image_;
  pid_t program_ = -1, server_ = -1, decoding_ = -1;
};

TEST_F(DecoderOfAnotherProgram, ServerAndDecodingProcessRunConfined) {
  // The decoding process puts its own filter on top of the server's once it
  // has mapped the file.
  ASSERT_TRUE(Eventually([&] { return StatusField(decoding_, "Seccomp_filters") == "2"; }));
  for (pid_t pid : {server_, decoding_}) {
    SCOPED_TRACE(pid == server_ ? "server" : "decoding process");
    EXPECT_EQ(StatusField(pid, "NoNewPrivs"), "1");
    EXPECT_EQ(StatusField(pid, "Seccomp"), "2") << "2: a filter is on";
    EXPECT_EQ(StatusField(pid, "CapEff"), "0000000000000000");
    EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/cwd"), "/");
  }
  EXPECT_EQ(StatusField(server_, "Seccomp_filters"), "1");

  // Nothing of this process's reaches them: the server's error output is
  // empty; the decoding process holds its messages and its answer, and the
  // image only as a mapping, no other file.
  const auto server = Descriptors(server_);
  ASSERT_GE(server.size(), 3u);
  EXPECT_EQ(server[2], std::make_pair(2, std::string("/dev/null")));
  const auto decoding = Descriptors(decoding_);
  ASSERT_EQ(decoding.size(), 4u);
  EXPECT_EQ(decoding[0], std::make_pair(0, std::string("/dev/null")));
  EXPECT_EQ(decoding[1], std::make_pair(1, std::string("/dev/null")));
  EXPECT_EQ(decoding[2].second.rfind("/memfd:lumivex-decoder-messages", 0), 0u) << decoding[2].second;
  EXPECT_EQ(decoding[3].second.rfind("/memfd:lumivex-decoded-image", 0), 0u) << decoding[3].second;
  std::ifstream maps("/proc/" + std::to_string(decoding_) + "/maps");
  const std::string mapped((std::istreambuf_iterator<char>(maps)), {});
  EXPECT_NE(mapped.find(std::filesystem::canonical(image_).string()), std::string::npos);
}

TEST_F(DecoderOfAnotherProgram, NoDecoderOutlivesTheProcessAboveIt) {
  // The program dies mid-decode: its server and the decoding process follow.
  ASSERT_EQ(::kill(program_, SIGKILL), 0);
  ASSERT_EQ(::waitpid(program_, nullptr, 0), program_);
  EXPECT_TRUE(Eventually([&] { return !Alive(server_) && !Alive(decoding_); }))
      << "server " << (Alive(server_) ? "left" : "gone") << ", decoding process "
      << (Alive(decoding_) ? "left" : "gone");
}

TEST_F(DecoderOfAnotherProgram, NoDecodingProcessOutlivesItsServer) {
  // The server dies mid-decode: the decoding process follows, and the
  // program's read fails rather than waiting for it.
  ASSERT_EQ(::kill(server_, SIGKILL), 0);
  EXPECT_TRUE(Eventually([&] { return !Alive(decoding_); })) << "decoding process left";
  int status = 0;
  ASSERT_EQ(::waitpid(program_, &status, 0), program_);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
