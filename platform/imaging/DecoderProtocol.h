// What the program and its decoder process agree on: the decoder program's
// name, its command line, its answer in shared memory and its exit codes.
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>

namespace DirectX::detail::decoder {

// Installed beside the program.
constexpr const char kProgramName[] = "lumivex-image-decoder";

// The program starts the decoder program once, as a server: started with the
// arguments kServeArgument and the program's process id, and one end of a
// sequenced-packet socket pair as descriptor kServerSocket, it has loaded its
// many libraries once and forks a new decoding process for every request,
// several at a time. A request is one packet: a Request, the mode and the
// path, with three descriptors attached: the answer file, the image file open
// for reading, and the request's own reply socket. On that socket the server
// sends one Reply when the decoding process has ended (or could not start);
// when the program shuts the socket's writing side, the server kills the
// decoding process. The server ends when the program closes its socket, and
// with the program; a decoding process ends with the server.
// The mode is a reader name ("dds", "tga", "hdr", "wic") or one of the test
// modes, which misbehave on purpose so that the program's handling of a
// decoder that crashes, hangs, spins, grows or answers garbage can be tried.
constexpr const char kTestCrash[] = "test-crash";
constexpr const char kTestHang[] = "test-hang";
constexpr const char kTestSpin[] = "test-spin";
constexpr const char kTestGrow[] = "test-grow";
constexpr const char kTestGarbage[] = "test-garbage";
// Spins as kTestSpin does with the CPU limit's signal ignored, so that only
// the hard limit's SIGKILL ends it.
constexpr const char kTestSpinPastSignal[] = "test-spin-past-signal";
// Grows as kTestGrow does after announcing a 16 x 16 image.
constexpr const char kTestGrowSmall[] = "test-grow-small";
// Tries to open a file and then to make a network socket.
constexpr const char kTestEscape[] = "test-escape";

// A reader name followed by this reads only as far as the image's size and
// answers the size without pixels.
constexpr const char kHeaderSuffix[] = "-header";

constexpr const char kServeArgument[] = "--serve";
constexpr int kServerSocket = 3;

struct Request {
  // The address-space ceiling, and the size of the file, which the decoding
  // process maps. Once a reader knows the image's size, the decoding process
  // lowers its limit to follow it: the server's own size, the file, room to
  // work, and the image.
  uint64_t memoryBytes;
  uint64_t fileBytes;
  uint32_t cpuSeconds;
  uint32_t modeBytes;
  uint32_t pathBytes;
};
constexpr size_t kMaxRequestBytes = sizeof(Request) + 64 + 8192;

constexpr int kRequestDescriptors = 3;

// A request's packet: its bytes and room for its descriptors.
struct RequestPacket {
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kRequestDescriptors)] = {};
  iovec data;
  msghdr message{};
  RequestPacket(void* bytes, size_t size) : data{bytes, size} {
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
  }
  RequestPacket(const RequestPacket&) = delete;
  RequestPacket& operator=(const RequestPacket&) = delete;
};

enum class ReplyKind : int32_t { NotStarted = 2, Ended = 3 };
struct Reply {
  ReplyKind kind;
  int32_t value;             // the fork's errno, or the wait status
  uint64_t peakKilobytes;    // the decoding process's peak resident memory
  uint64_t cpuMicroseconds;  // and the processor time it used
};

// The descriptors a decoding process keeps besides the standard ones: an
// empty shared-memory file that it fills with an AnswerHeader and the pixels,
// and the image file, which it maps before its filter goes on.
constexpr int kAnswerDescriptor = 3;
constexpr int kImageDescriptor = 4;
constexpr uint32_t kAnswerMagic = 0x4C564441;
constexpr size_t kMessageBytes = 2048;
constexpr uint64_t kPixelsOffset = 4096;

struct AnswerHeader {
  uint32_t magic;
  int32_t hr;
  uint32_t format;  // DXGI_FORMAT
  uint32_t messageBytes;
  uint64_t width;
  uint64_t height;
  uint64_t rowPitch;
  uint64_t pixelBytes;
  char message[kMessageBytes];  // the decoder's debug output, cut to fit
};
static_assert(sizeof(AnswerHeader) <= kPixelsOffset);

// Exit codes besides 0 (answered).
constexpr int kExitUsage = 2;
constexpr int kExitOutOfMemory = 3;
constexpr int kExitCannotAnswer = 4;
constexpr int kExitNoSandbox = 5;
// A sanitizer's exit code in the decoder: a memory fault.
constexpr int kExitSanitizer = 86;

constexpr bool ThreadSanitizerBuild() {
#if defined(__SANITIZE_THREAD__)
  return true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
  return true;
#else
  return false;
#endif
#else
  return false;
#endif
}

// Built with the address or the thread sanitizer, whose shadow memory rules
// out an address-space limit.
constexpr bool SanitizerBuild() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  return true;
#else
  return ThreadSanitizerBuild();
#endif
#else
  return ThreadSanitizerBuild();
#endif
}

}  // namespace DirectX::detail::decoder
