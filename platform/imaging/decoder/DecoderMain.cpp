// The decoder program: a server that forks one decoding process per request.
// Each reads one image file and answers the image through the shared-memory
// file it was handed, within limits it sets on itself and under a system-call
// filter that it puts on before it reads the file.
#include <OpenImageIO/imageio.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/time.h>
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
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/diagnostics/DebugOutput.h"
#include "platform/imaging/DecoderProtocol.h"
#include "platform/imaging/InProcessReading.h"
#include "platform/imaging/MemoryBudget.h"
#include "platform/imaging/SourceFile.h"
#include "platform/imaging/decoder/Sandbox.h"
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

// The memory limit in force, lowered once the image's size is known.
std::atomic<uint64_t> theMemoryLimit{0};
// The server's size when it was ready to serve (its resident memory in
// sanitizer builds, where the limit is on that), plus room for a decoder to
// work in; the file's size is added for each decoding process.
uint64_t theBaseBytes = 0;
constexpr uint64_t kWorkingBytes = uint64_t(256) << 20;

void MeasureServer() {
  unsigned long long size = 0, resident = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%llu %llu", &size, &resident) != 2) size = resident = 0;
    std::fclose(statm);
  }
  const uint64_t page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
  theBaseBytes = (SanitizerBuild() ? resident : size) * page + kWorkingBytes;
}

// The sanitizer's shadow memory rules out an address-space limit: a timer
// on the process's processor time ends it once its resident memory passes
// the limit. (Not a thread: the thread sanitizer cannot take a new thread in
// a process forked from one with threads.)
void CheckResidentMemory(int) {
  rusage usage{};
  if (::getrusage(RUSAGE_SELF, &usage) == 0 &&
      static_cast<uint64_t>(usage.ru_maxrss) * 1024 > theMemoryLimit.load(std::memory_order_relaxed))
    ::_exit(kExitOutOfMemory);
}

// The thread sanitizer holds a signal back from a handler it installed until
// the process next enters its runtime, and in a process forked from one with
// threads it never does so: the watch's handler goes in through the C
// library's own sigaction, which it does not see. Looked up in the server,
// before any fork, as the loader's lock may be held at one.
using Sigaction = int (*)(int, const struct sigaction*, struct sigaction*);
Sigaction theSigaction = ::sigaction;

void FindLibrarySigaction() {
  if (void* library = ::dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD)) {
    if (void* found = ::dlsym(library, "sigaction")) theSigaction = reinterpret_cast<Sigaction>(found);
    ::dlclose(library);
  }
}

void WatchResidentMemory() {
  struct sigaction action {};
  action.sa_handler = CheckResidentMemory;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  theSigaction(SIGPROF, &action, nullptr);
  const itimerval every{{0, 5000}, {0, 5000}};
  ::setitimer(ITIMER_PROF, &every, nullptr);
}

// Room for the image three times over (the decoder's own buffer, a
// conversion, ours) besides the program and the file.
void FollowImageSize(uint64_t imageBytes) {
  const uint64_t limit = std::min(theMemoryLimit.load(), theBaseBytes + 3 * imageBytes);
  theMemoryLimit.store(limit);
  if (!SanitizerBuild()) Limit(RLIMIT_AS, limit, limit);
}

void LimitSelf(uint64_t memoryBytes, uint64_t fileBytes, rlim_t cpuSeconds) {
  theMemoryLimit.store(memoryBytes);
  theBaseBytes += fileBytes;
  SetImageSizeHandler(FollowImageSize);
  if (SanitizerBuild())
    WatchResidentMemory();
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

// The size a reader found in the header, answered without pixels; the
// decoding process ends before the reader allocates for them.
void AnswerSizeAndEnd(uint64_t width, uint64_t height) {
  AnswerHeader header{};
  header.magic = kAnswerMagic;
  header.hr = S_OK;
  header.width = width;
  header.height = height;
  ::_exit(WriteFully(&header, sizeof header, 0) ? 0 : kExitCannotAnswer);
}

// A reader's name with the header suffix: the reader.
std::optional<ReaderKind> HeaderReaderFromMode(std::string_view mode) {
  const std::string_view suffix = kHeaderSuffix;
  if (mode.size() <= suffix.size() || !mode.ends_with(suffix)) return std::nullopt;
  return ReaderFromName(mode.substr(0, mode.size() - suffix.size()));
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

// Tries what the filter must stop; an answer means it did not.
HRESULT Escape(const std::filesystem::path& path) {
  const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file < 0) ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  return S_OK;
}

int Run(const std::string& mode, const SourceFile& file, uint64_t memoryBytes) {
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
  } else if (mode == kTestSpin || mode == kTestSpinPastSignal) {
    if (mode == kTestSpinPastSignal) ::signal(SIGXCPU, SIG_IGN);
    std::atomic<uint64_t> turns = 0;
    for (;;) turns.fetch_add(1, std::memory_order_relaxed);
  } else if (mode == kTestGrow || mode == kTestGrowSmall) {
    if (mode == kTestGrowSmall) AnnounceImageSize(16, 16, 1);
    try {
      hr = Grow(memoryBytes);
    } catch (const std::bad_alloc&) {
      hr = E_OUTOFMEMORY;
    }
  } else if (mode == kTestEscape) {
    hr = Escape(file.Path());
    image.Initialize2D(DXGI_FORMAT_R8G8B8A8_UNORM, 1, 1, 1, 1);
  } else if (mode == kTestGarbage) {
    image.Initialize2D(DXGI_FORMAT_R8G8B8A8_UNORM, 4, 4, 1, 1);
    hr = S_OK;
    const int code = Answer(hr, image, messages);
    // A size the pixels that follow cannot fill.
    const uint64_t claimed = uint64_t(1) << 40;
    WriteFully(&claimed, sizeof claimed, offsetof(AnswerHeader, width));
    return code;
  } else if (const auto kind = ReaderFromName(mode)) {
    hr = ReadInProcess(*kind, file, image);
  } else if (const auto headerKind = HeaderReaderFromMode(mode)) {
    // A reader that ends without announcing a size answers as a whole read does.
    SetImageHeaderHandler(AnswerSizeAndEnd);
    hr = ReadInProcess(*headerKind, file, image);
  } else {
    return kExitUsage;
  }
  try {
    return Answer(hr, image, messages);
  } catch (const std::bad_alloc&) {
    return kExitOutOfMemory;
  }
}

// One decoding process: the answer and image files become its descriptors 3
// and 4, its messages go to a file of its own, nothing else stays open. It
// ends with the server, and maps the image before its filter goes on.
[[noreturn]] void Decode(pid_t server, const int (&descriptors)[kRequestDescriptors], const Request& request,
                         const std::string& mode, const std::string& path) {
  if (!FollowParent(server)) ::_exit(kExitCannotAnswer);
  const int messages = ::memfd_create("lumivex-decoder-messages", MFD_CLOEXEC);
  if (messages < 0 || ::dup2(messages, STDERR_FILENO) < 0) ::_exit(kExitCannotAnswer);
  ::close(descriptors[2]);
  // Past 4 first, so that moving one cannot overwrite the other.
  const int answer = ::fcntl(descriptors[0], F_DUPFD_CLOEXEC, 16), image = ::fcntl(descriptors[1], F_DUPFD_CLOEXEC, 16);
  if (answer < 0 || image < 0 || ::dup2(answer, kAnswerDescriptor) < 0 || ::dup2(image, kImageDescriptor) < 0)
    ::_exit(kExitCannotAnswer);
  ::close_range(kImageDescriptor + 1, ~0u, 0);
  LimitSelf(request.memoryBytes, request.fileBytes, request.cpuSeconds);
  int code;
  try {
    SourceFile file;
    const HRESULT opened = file.Adopt(kImageDescriptor, path);
    if (!ApplyFilter(Filter::Decoding)) ::_exit(kExitNoSandbox);
    if (FAILED(opened)) {
      ScratchImage none;
      code = Answer(opened, none, {});
    } else {
      code = Run(mode, file, request.memoryBytes);
    }
  } catch (const std::bad_alloc&) {
    code = kExitOutOfMemory;
  } catch (...) {
    code = kExitCannotAnswer;
  }
  ::_exit(code);
}

int PidDescriptor(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

void SendReply(int socket, const Reply& reply) {
  while (::send(socket, &reply, sizeof reply, MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno == EINTR) {
  }
}

struct Decoding {
  pid_t pid;
  int process;  // its pid descriptor, readable once it has ended
  int reply;
  bool killed;
};

void CloseAll(const int* descriptors, size_t count) {
  for (size_t i = 0; i < count; ++i) ::close(descriptors[i]);
}

// Takes one request off the socket and starts its decoding process; false
// once the program has closed its end.
bool Accept(std::vector<Decoding>& decodings) {
  std::vector<char> packet(kMaxRequestBytes);
  RequestPacket incoming(packet.data(), packet.size());
  msghdr& message = incoming.message;
  const ssize_t got = ::recvmsg(kServerSocket, &message, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
  if (got < 0) return errno == EINTR || errno == EAGAIN;
  if (got == 0) return false;
  int descriptors[kRequestDescriptors] = {-1, -1, -1};
  size_t received = 0;
  if (cmsghdr* c = CMSG_FIRSTHDR(&message); c && c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
    received = std::min<size_t>((c->cmsg_len - CMSG_LEN(0)) / sizeof(int), kRequestDescriptors);
    std::memcpy(descriptors, CMSG_DATA(c), received * sizeof(int));
  }
  Request request{};
  const bool sound = received == kRequestDescriptors && !(message.msg_flags & (MSG_CTRUNC | MSG_TRUNC)) &&
                     static_cast<size_t>(got) >= sizeof request &&
                     (std::memcpy(&request, packet.data(), sizeof request), true) &&
                     sizeof request + uint64_t(request.modeBytes) + request.pathBytes == static_cast<size_t>(got) &&
                     request.memoryBytes > 0 && request.fileBytes <= request.memoryBytes && request.cpuSeconds > 0;
  if (!sound) {
    if (received == kRequestDescriptors) SendReply(descriptors[2], {ReplyKind::NotStarted, EINVAL, 0, 0});
    CloseAll(descriptors, received);
    return true;
  }
  const std::string mode(packet.data() + sizeof request, request.modeBytes);
  const std::string path(packet.data() + sizeof request + request.modeBytes, request.pathBytes);
  const pid_t server = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) Decode(server, descriptors, request, mode, path);
  const int error = errno;
  const int process = pid > 0 ? PidDescriptor(pid) : -1;
  CloseAll(descriptors, 2);
  if (pid < 0 || process < 0) {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
    SendReply(descriptors[2], {ReplyKind::NotStarted, pid < 0 ? error : ENOSYS, 0, 0});
    ::close(descriptors[2]);
    return true;
  }
  decodings.push_back({pid, process, descriptors[2], false});
  return true;
}

// Serves until the program closes its end of the socket, several decoding
// processes at a time.
int Serve() {
  std::vector<Decoding> decodings;
  std::vector<pollfd> ready;
  for (;;) {
    ready.assign(1, {kServerSocket, POLLIN, 0});
    for (const Decoding& d : decodings) {
      ready.push_back({d.process, POLLIN, 0});
      ready.push_back({d.reply, static_cast<short>(d.killed ? 0 : POLLIN), 0});
    }
    if (::poll(ready.data(), ready.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return kExitCannotAnswer;
    }
    for (size_t i = decodings.size(); i-- > 0;) {
      Decoding& d = decodings[i];
      // The program sends nothing on a reply socket: anything there means it
      // has given the decoding up.
      if (!d.killed && (ready[2 + 2 * i].revents & (POLLIN | POLLHUP | POLLERR))) {
        ::syscall(SYS_pidfd_send_signal, d.process, SIGKILL, nullptr, 0);
        d.killed = true;
      }
      if (ready[1 + 2 * i].revents & POLLIN) {
        int status = 0;
        rusage usage{};
        while (::wait4(d.pid, &status, 0, &usage) < 0 && errno == EINTR) {
        }
        const auto micros = [](const timeval& t) { return uint64_t(t.tv_sec) * 1000000 + uint64_t(t.tv_usec); };
        SendReply(d.reply, {ReplyKind::Ended, status, static_cast<uint64_t>(usage.ru_maxrss),
                            micros(usage.ru_utime) + micros(usage.ru_stime)});
        ::close(d.reply);
        ::close(d.process);
        decodings.erase(decodings.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
    if ((ready[0].revents & (POLLIN | POLLHUP | POLLERR)) && !Accept(decodings)) return 0;
  }
}

// The codecs find and set up their plugins while files can still be opened.
// The libraries' own threads share one malloc arena, which keeps the
// server's address space, and so its decoding processes', small.
void LoadCodecs() {
  ::mallopt(M_ARENA_MAX, 1);
  OIIO::attribute("threads", 1);
  for (const char* format : {"targa", "bmp", "png", "jpeg", "tiff", "hdr", "dds"}) OIIO::ImageInput::create(format);
}

// A library the codecs load starts a pool of idle threads when it is loaded.
// A fork while one of them is still starting copies the locks it holds into
// the decoding process, where nothing releases them (the sanitizer's
// allocator, for one, is not made safe for fork), and that process hangs. So
// the first fork waits until every other thread sleeps; idle, they stay so.
void AwaitSleepingThreads() {
  const std::string self = std::to_string(::gettid());
  for (int attempt = 0; attempt < 2000; ++attempt) {  // 10 s at most
    bool asleep = true;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
      if (task.path().filename() == self) continue;
      char state = '?';
      if (FILE* stat = std::fopen((task.path() / "stat").c_str(), "r")) {
        // The state follows the command name, which ends at the last ')'.
        char line[512] = {};
        const size_t got = std::fread(line, 1, sizeof line - 1, stat);
        std::fclose(stat);
        const char* end = std::strrchr(line, ')');
        if (got > 0 && end && end[1] == ' ') state = end[2];
      }
      // A thread that has ended meanwhile leaves no stat to read.
      if (state != 'S' && state != '?') asleep = false;
    }
    if (asleep) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || std::strcmp(argv[1], kServeArgument) != 0) return kExitUsage;
  // Ends with the program that started it, which it must not outlive.
  if (!FollowParent(static_cast<pid_t>(std::atoll(argv[2])))) return 0;
  if (::chdir("/") != 0) return kExitNoSandbox;
  DropCapabilities();
  LoadCodecs();
  if (SanitizerBuild()) FindLibrarySigaction();
  AwaitSleepingThreads();
  MeasureServer();
  if (!ApplyFilter(Filter::Server)) return kExitNoSandbox;
  return Serve();
}
