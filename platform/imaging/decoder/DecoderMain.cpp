// The decoder program: a server that forks one decoding process per request.
// Each reads one image file and answers the image through the shared-memory
// file it was handed, within limits it sets on itself before it touches the
// file.
#include <OpenImageIO/imageio.h>
#include <malloc.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "platform/diagnostics/DebugOutput.h"
#include "platform/imaging/DecoderProtocol.h"
#include "platform/imaging/InProcessReading.h"
#include "platform/storage/Win32Errors.h"

using namespace DirectX;
using namespace DirectX::detail;
using namespace DirectX::detail::decoder;

// Codecs leak small blocks on their error paths; the process ends right after.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

namespace {

void Limit(int resource, rlim_t soft, rlim_t hard) {
  const rlimit limit{soft, hard};
  ::setrlimit(resource, &limit);
}

// The sanitizer's shadow memory rules out an address-space limit: a watcher
// thread ends the process once its resident memory passes the limit.
void WatchResidentMemory(uint64_t memoryBytes) {
  std::thread([memoryBytes] {
    const uint64_t page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
    for (;;) {
      if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        unsigned long long size = 0, resident = 0;
        const int got = std::fscanf(statm, "%llu %llu", &size, &resident);
        std::fclose(statm);
        if (got == 2 && resident * page > memoryBytes) ::_exit(kExitOutOfMemory);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }).detach();
}

void LimitSelf(uint64_t memoryBytes, rlim_t cpuSeconds) {
  ::close_range(kAnswerDescriptor + 1, ~0u, 0);
  if (SanitizerBuild())
    WatchResidentMemory(memoryBytes);
  else
    Limit(RLIMIT_AS, memoryBytes, memoryBytes);
  Limit(RLIMIT_CPU, cpuSeconds, cpuSeconds + 1);
  Limit(RLIMIT_FSIZE, kPixelsOffset + memoryBytes, kPixelsOffset + memoryBytes);
  Limit(RLIMIT_CORE, 0, 0);
  Limit(RLIMIT_NOFILE, 64, 64);
  // One malloc arena and one decoding thread: less reserved address space.
  ::mallopt(M_ARENA_MAX, 1);
  OIIO::attribute("threads", 1);
}

bool WriteFully(const void* data, uint64_t bytes, uint64_t offset) {
  const auto* in = static_cast<const uint8_t*>(data);
  while (bytes > 0) {
    const ssize_t put =
        ::pwrite(kAnswerDescriptor, in, std::min<uint64_t>(bytes, 1u << 30), static_cast<off_t>(offset));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    in += put;
    bytes -= static_cast<uint64_t>(put);
    offset += static_cast<uint64_t>(put);
  }
  return true;
}

int Answer(HRESULT hr, const ScratchImage& image, const std::string& messages) {
  AnswerHeader header{};
  header.magic = kAnswerMagic;
  header.hr = hr;
  header.messageBytes = static_cast<uint32_t>(std::min(messages.size(), kMessageBytes));
  std::memcpy(header.message, messages.data(), header.messageBytes);
  const Image* first = SUCCEEDED(hr) ? image.GetImage(0, 0, 0) : nullptr;
  if (first) {
    header.format = first->format;
    header.width = first->width;
    header.height = first->height;
    header.rowPitch = first->rowPitch;
    header.pixelBytes = first->rowPitch * first->height;
    if (::ftruncate(kAnswerDescriptor, static_cast<off_t>(kPixelsOffset + header.pixelBytes)) != 0 ||
        !WriteFully(first->pixels, header.pixelBytes, kPixelsOffset))
      return kExitCannotAnswer;
  }
  return WriteFully(&header, sizeof header, 0) ? 0 : kExitCannotAnswer;
}

// Grows in touched steps until an allocation fails, as a decoder that
// believes a huge size field does; stops well past the limit should no limit
// hold, so that a broken limit shows as a wrong answer.
HRESULT Grow(uint64_t memoryBytes) {
  std::vector<std::unique_ptr<char[]>> blocks;
  constexpr size_t kStep = size_t(16) << 20;
  for (uint64_t total = 0; total < memoryBytes + (uint64_t(512) << 20); total += kStep) {
    blocks.emplace_back(new char[kStep]);
    std::memset(blocks.back().get(), 1, kStep);
  }
  return S_OK;
}

int Run(const std::string& mode, const std::filesystem::path& path, uint64_t memoryBytes) {
  std::string messages;
  lumivex::diagnostics::SetDebugSink([&messages](std::wstring_view text) {
    if (messages.size() < kMessageBytes) messages += std::filesystem::path(std::wstring(text)).string();
  });
  ScratchImage image;
  HRESULT hr;
  if (mode == kTestCrash) {
    std::abort();
  } else if (mode == kTestHang) {
    for (;;) ::pause();
  } else if (mode == kTestSpin) {
    std::atomic<uint64_t> turns = 0;
    for (;;) turns.fetch_add(1, std::memory_order_relaxed);
  } else if (mode == kTestGrow) {
    try {
      hr = Grow(memoryBytes);
    } catch (const std::bad_alloc&) {
      hr = E_OUTOFMEMORY;
    }
  } else if (mode == kTestGarbage) {
    image.Initialize2D(DXGI_FORMAT_R8G8B8A8_UNORM, 4, 4, 1, 1);
    hr = S_OK;
    const int code = Answer(hr, image, messages);
    // A size the pixels that follow cannot fill.
    const uint64_t claimed = uint64_t(1) << 40;
    WriteFully(&claimed, sizeof claimed, offsetof(AnswerHeader, width));
    return code;
  } else if (const auto kind = ReaderFromName(mode)) {
    hr = ReadInProcess(*kind, path, image);
  } else {
    return kExitUsage;
  }
  try {
    return Answer(hr, image, messages);
  } catch (const std::bad_alloc&) {
    return kExitOutOfMemory;
  }
}

// One decoding process: the answer file becomes its descriptor 3 (in place of
// the server's socket), nothing else stays open.
[[noreturn]] void Decode(int answer, const Request& request, const std::string& mode, const std::string& path) {
  if (answer != kAnswerDescriptor) {
    ::dup2(answer, kAnswerDescriptor);
    ::close(answer);
  }
  LimitSelf(request.memoryBytes, request.cpuSeconds);
  int code;
  try {
    code = Run(mode, path, request.memoryBytes);
  } catch (const std::bad_alloc&) {
    code = kExitOutOfMemory;
  } catch (...) {
    code = kExitCannotAnswer;
  }
  ::_exit(code);
}

void Send(const Reply& reply) {
  while (::send(kServerSocket, &reply, sizeof reply, MSG_NOSIGNAL) < 0 && errno == EINTR) {
  }
}

// Serves until the program closes its end of the socket.
int Serve() {
  for (;;) {
    std::vector<char> packet(kMaxRequestBytes);
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    iovec data{packet.data(), packet.size()};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t got = ::recvmsg(kServerSocket, &message, MSG_CMSG_CLOEXEC);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return 0;
    int answer = -1;
    if (cmsghdr* c = CMSG_FIRSTHDR(&message); c && c->cmsg_type == SCM_RIGHTS && c->cmsg_len == CMSG_LEN(sizeof(int)))
      std::memcpy(&answer, CMSG_DATA(c), sizeof(int));
    Request request{};
    const bool sound = answer >= 0 && static_cast<size_t>(got) >= sizeof request &&
                       (std::memcpy(&request, packet.data(), sizeof request), true) &&
                       sizeof request + uint64_t(request.modeBytes) + request.pathBytes == static_cast<size_t>(got) &&
                       request.memoryBytes > 0 && request.cpuSeconds > 0;
    if (!sound) {
      if (answer >= 0) ::close(answer);
      Send({ReplyKind::NotStarted, EINVAL});
      continue;
    }
    const std::string mode(packet.data() + sizeof request, request.modeBytes);
    const std::string path(packet.data() + sizeof request + request.modeBytes, request.pathBytes);
    const pid_t pid = ::fork();
    if (pid == 0) Decode(answer, request, mode, path);
    const int error = errno;
    ::close(answer);
    if (pid < 0) {
      Send({ReplyKind::NotStarted, error});
      continue;
    }
    Send({ReplyKind::Started, pid});
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    Send({ReplyKind::Ended, status});
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || std::strcmp(argv[1], kServeArgument) != 0) return kExitUsage;
  return Serve();
}
