#include "platform/imaging/DecoderProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/diagnostics/DebugOutput.h"
#include "platform/imaging/DecoderProtocol.h"
#include "platform/imaging/FileChecks.h"
#include "platform/storage/Win32Errors.h"

extern char** environ;

namespace DirectX::detail {
namespace {

using namespace decoder;
using Clock = std::chrono::steady_clock;

constexpr HRESULT E_DECODER_TIMEOUT = HResultFromWin32(1460);  // ERROR_TIMEOUT
// Sanitizer builds decode several times slower.
constexpr uint32_t kTimeScale = SanitizerBuild() ? 4 : 1;

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

void Report(const std::filesystem::path& path, const std::string& why) {
  OutputDebugStringA(("image decoder for '" + path.string() + "': " + why + "\n").c_str());
}

const std::string& DecoderProgram() {
  static const std::string program = [] {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : (self.parent_path() / kProgramName).string();
  }();
  return program;
}

// The environment, with the sanitizer's own exit code, so that its reports
// can be told apart; they name no symbols, since no symbolizer may start
// under the filter. The thread sanitizer must not end a decoding process,
// forked from a server with threads.
std::vector<std::string> DecoderEnvironment() {
  const std::string variable = ThreadSanitizerBuild() ? "TSAN_OPTIONS=" : "ASAN_OPTIONS=";
  std::vector<std::string> environment;
  std::string sanitizer;
  for (char** entry = environ; entry && *entry; ++entry) {
    if (std::strncmp(*entry, variable.c_str(), variable.size()) == 0)
      sanitizer = *entry + variable.size();
    else
      environment.emplace_back(*entry);
  }
  if (SanitizerBuild()) {
    sanitizer +=
        (sanitizer.empty() ? "" : ":") +
        std::string(ThreadSanitizerBuild() ? "die_after_fork=0" : "detect_leaks=0:allocator_may_return_null=1") +
        ":symbolize=0:exitcode=" + std::to_string(kExitSanitizer);
  }
  if (!sanitizer.empty()) environment.push_back(variable + sanitizer);
  return environment;
}

// The address-space allowance of a decoding process itself: its code, the
// libraries and the decoders' own tables.
constexpr uint64_t kProgramAllowance = uint64_t(512) << 20;

// Runs work on a thread of its own that lives as long as the server does:
// the server is asked to end with the thread that started it, and a thread
// that calls a reader may end at any time.
class Spawner {
 public:
  Spawner() : thread_([this] { Serve(); }) {}
  ~Spawner() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  void Run(const std::function<void()>& work) {
    std::unique_lock lock(mutex_);
    work_ = &work;
    wake_.notify_all();
    wake_.wait(lock, [this] { return work_ == nullptr; });
  }

 private:
  void Serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stopping_ || work_ != nullptr; });
      if (stopping_) return;
      (*work_)();
      work_ = nullptr;
      wake_.notify_all();
    }
  }
  std::mutex mutex_;
  std::condition_variable wake_;
  const std::function<void()>* work_ = nullptr;
  bool stopping_ = false;
  std::thread thread_;
};

// The decoder server: started once, it forks a decoding process per request,
// several at a time. The lock covers starting, stopping and sending only.
class Server {
 public:
  ~Server() { StopAny(); }

  void StopAny() {
    std::lock_guard guard(mutex_);
    StopLocked();
  }

  // Sends a request, starting the server first when it is not running (or
  // has gone away since the last request, once); false with the reason.
  bool Send(const Request& request, std::string_view mode, const std::string& path,
            const int (&fds)[kRequestDescriptors], uint64_t& generation, std::string& why) {
    std::lock_guard guard(mutex_);
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (socket_ < 0 && !Start(why)) return false;
      if (SendRequest(socket_, request, mode, path, fds)) {
        generation = generation_;
        return true;
      }
      StopLocked();
    }
    why = "the decoder server does not take requests";
    return false;
  }

  // Stops the server that took request `generation`, unless it has already
  // been replaced.
  void Stop(uint64_t generation) {
    std::lock_guard guard(mutex_);
    if (generation == generation_) StopLocked();
  }

 private:
  static bool SendRequest(int socket, const Request& request, std::string_view mode, const std::string& path,
                          const int (&fds)[kRequestDescriptors]) {
    std::string packet(reinterpret_cast<const char*>(&request), sizeof request);
    packet.append(mode);
    packet.append(path);
    RequestPacket sent(packet.data(), packet.size());
    msghdr& message = sent.message;
    cmsghdr* c = CMSG_FIRSTHDR(&message);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof fds);
    std::memcpy(CMSG_DATA(c), fds, sizeof fds);
    for (;;) {
      if (::sendmsg(socket, &message, MSG_NOSIGNAL) == static_cast<ssize_t>(packet.size())) return true;
      if (errno != EINTR) return false;
    }
  }

  bool Start(std::string& why) {
    const std::string& program = DecoderProgram();
    if (program.empty() || ::access(program.c_str(), X_OK) != 0) {
      why = "no decoder program '" + program + "'";
      return false;
    }
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
      why = "no socket: " + std::string(std::strerror(errno));
      return false;
    }
    const std::string parent = std::to_string(::getpid());
    std::vector<char*> argv = {const_cast<char*>(program.c_str()), const_cast<char*>(kServeArgument),
                               const_cast<char*>(parent.c_str()), nullptr};
    const std::vector<std::string> environment = DecoderEnvironment();
    std::vector<char*> envp;
    for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    // Nothing of ours reaches the decoder but its socket: standard input,
    // output and error are empty, every other descriptor is closed.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], kServerSocket);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, kServerSocket + 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t signals;
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&attributes, &signals);
    sigfillset(&signals);
    posix_spawnattr_setsigdefault(&attributes, &signals);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    int error = 0;
    spawner_.Run([&] { error = posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), envp.data()); });
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    if (error != 0) {
      ::close(ends[0]);
      pid_ = -1;
      why = "cannot start the decoder: " + std::string(std::strerror(error));
      return false;
    }
    socket_ = ends[0];
    ++generation_;
    return true;
  }

  void StopLocked() {
    if (socket_ >= 0) ::close(socket_);
    socket_ = -1;
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
    pid_ = -1;
  }

  std::mutex mutex_;
  Spawner spawner_;
  pid_t pid_ = -1;
  int socket_ = -1;
  uint64_t generation_ = 0;
};

Server& TheServer() {
  static Server server;
  return server;
}

std::atomic<bool>& Abandoned() {
  static std::atomic<bool> abandoned{false};
  return abandoned;
}

enum class Received { Reply, Timeout, Lost, Abandoned };

// Polls in slices, so that an abandoned read ends within one of them.
Received Receive(int socket, Clock::time_point deadline, Reply& reply) {
  for (;;) {
    if (Abandoned()) return Received::Abandoned;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return Received::Timeout;
    pollfd ready{socket, POLLIN, 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(std::min<long long>(left, 250)));
    if (polled < 0 && errno != EINTR) return Received::Lost;
    if (polled <= 0) continue;
    const ssize_t got = ::recv(socket, &reply, sizeof reply, 0);
    if (got == static_cast<ssize_t>(sizeof reply)) return Received::Reply;
    if (got < 0 && errno == EINTR) continue;
    return Received::Lost;
  }
}

bool ReadFully(int fd, void* target, uint64_t bytes, uint64_t offset) {
  auto* out = static_cast<uint8_t*>(target);
  while (bytes > 0) {
    const ssize_t got = ::pread(fd, out, std::min<uint64_t>(bytes, 1u << 30), static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    out += got;
    bytes -= static_cast<uint64_t>(got);
    offset += static_cast<uint64_t>(got);
  }
  return true;
}

// The image the decoder answered, checked as any untrusted input.
HRESULT TakeAnswer(int answer, const std::filesystem::path& path, ScratchImage& image) {
  struct stat st {};
  AnswerHeader header{};
  if (::fstat(answer, &st) != 0 || static_cast<uint64_t>(st.st_size) < sizeof header ||
      !ReadFully(answer, &header, sizeof header, 0) || header.magic != kAnswerMagic) {
    Report(path, "no answer");
    return E_UNEXPECTED;
  }
  if (header.messageBytes > 0 && header.messageBytes <= kMessageBytes)
    OutputDebugStringA(std::string(header.message, header.messageBytes).c_str());
  if (FAILED(header.hr)) return header.hr;

  const auto format = static_cast<DXGI_FORMAT>(header.format);
  const size_t bits = BitsPerPixel(format);
  const bool sound =
      bits != 0 && bits % 8 == 0 && header.width > 0 && header.height > 0 &&
      SUCCEEDED(CheckImageSize(static_cast<long long>(std::min<uint64_t>(header.width, 1u << 30)),
                               static_cast<long long>(std::min<uint64_t>(header.height, 1u << 30)), 1, bits / 8)) &&
      header.rowPitch == header.width * (bits / 8) && header.pixelBytes == header.rowPitch * header.height &&
      static_cast<uint64_t>(st.st_size) >= kPixelsOffset + header.pixelBytes;
  if (!sound) {
    Report(path, "malformed answer");
    return E_UNEXPECTED;
  }
  if (HRESULT hr = image.Initialize2D(format, header.width, header.height, 1, 1); FAILED(hr)) return hr;
  if (!ReadFully(answer, image.GetPixels(), header.pixelBytes, kPixelsOffset)) {
    image.Release();
    Report(path, "answer cut short");
    return E_UNEXPECTED;
  }
  return header.hr;
}

// The size a header-only read answered, checked as any untrusted input.
HRESULT TakeSize(int answer, const std::filesystem::path& path, TexMetadata& metadata) {
  AnswerHeader header{};
  if (!ReadFully(answer, &header, sizeof header, 0) || header.magic != kAnswerMagic) {
    Report(path, "no answer");
    return E_UNEXPECTED;
  }
  if (FAILED(header.hr)) return header.hr;
  if (header.width == 0 || header.height == 0) {
    Report(path, "malformed answer");
    return E_UNEXPECTED;
  }
  metadata = TexMetadata{};
  metadata.width = static_cast<size_t>(header.width);
  metadata.height = static_cast<size_t>(header.height);
  metadata.format = static_cast<DXGI_FORMAT>(header.format);
  return S_OK;
}

std::string OutOfMemory(uint64_t memoryBytes) {
  return "out of memory at its limit, which follows the image's size up to " + std::to_string(memoryBytes >> 20) +
         " MiB";
}

// What the wait status of a decoding process says; S_OK for an answer.
HRESULT Interpret(const Reply& ended, const std::filesystem::path& path, const DecoderLimits& limits,
                  uint64_t memoryBytes) {
  const int status = ended.value;
  if (WIFSIGNALED(status)) {
    const int signal = WTERMSIG(status);
    // Past the soft limit's SIGXCPU (while the process was in a system call
    // that finished its work, say), the hard limit a second on is a SIGKILL.
    if (signal == SIGXCPU || (signal == SIGKILL && ended.cpuMicroseconds >= uint64_t(limits.cpuSeconds) * 1000000)) {
      Report(path, "stopped at its CPU time limit of " + std::to_string(limits.cpuSeconds) + " s");
      return E_DECODER_TIMEOUT;
    }
    if (signal == SIGXFSZ) {
      Report(path, "answer larger than its limit");
      return E_OUTOFMEMORY;
    }
    const char* name = ::sigabbrev_np(signal);
    const char* description = ::sigdescr_np(signal);
    std::string why = "killed by signal " + std::to_string(signal) + " (" + (name ? "SIG" + std::string(name) : "?") +
                      ", " + (description ? description : "unknown") + ")";
    if (signal == SIGSYS) why += ": a system call its filter forbids";
    Report(path, why);
    return E_FAIL;
  }
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (code == kExitOutOfMemory) {
    Report(path, OutOfMemory(memoryBytes));
    return E_OUTOFMEMORY;
  }
  if (code == kExitNoSandbox) {
    Report(path, "could not confine the decoder");
    return E_FAIL;
  }
  if (code == kExitSanitizer) {
    Report(path, ThreadSanitizerBuild() ? "stopped by the thread sanitizer"
                                        : "stopped by the address sanitizer (a memory fault)");
    return E_FAIL;
  }
  if (code != 0) {
    Report(path, "ended with exit code " + std::to_string(code));
    return E_FAIL;
  }
  return S_OK;
}

// The image file, open for reading without blocking on a FIFO.
HRESULT OpenImage(const std::filesystem::path& path, int& fd, uint64_t& bytes) {
  fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? E_FILE_NOT_FOUND : Windows::Storage::HResultFromErrno(errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Windows::Storage::HResultFromErrno(errno);
  if (!S_ISREG(st.st_mode)) return E_NOT_SUPPORTED;
  if (st.st_size == 0) return E_HANDLE_EOF;
  bytes = static_cast<uint64_t>(st.st_size);
  return S_OK;
}

// With `size`, the read goes only as far as the header and answers into it.
HRESULT Run(std::string_view mode, const std::filesystem::path& path, ScratchImage& image, const DecoderLimits& limits,
            DecoderUsage* usage, TexMetadata* size = nullptr) {
  int imageFd = -1;
  uint64_t fileBytes = 0;
  const HRESULT opened = OpenImage(path, imageFd, fileBytes);
  Descriptor imageFile(imageFd);
  if (FAILED(opened)) return opened;
  Descriptor answer(::memfd_create("lumivex-decoded-image", MFD_CLOEXEC));
  if (answer.get() < 0) {
    const int error = errno;
    Report(path, "no shared memory: " + std::string(std::strerror(error)));
    return Windows::Storage::HResultFromErrno(error);
  }
  int replyEnds[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, replyEnds) != 0) {
    const int error = errno;
    Report(path, "no socket: " + std::string(std::strerror(error)));
    return Windows::Storage::HResultFromErrno(error);
  }
  Descriptor reply(replyEnds[0]);
  Descriptor serverEnd(replyEnds[1]);
  // The mapped file comes on top of the program's allowance and the image.
  const uint64_t memoryBytes = kProgramAllowance + fileBytes + limits.imageBytes;
  const std::string file = path.string();
  const std::string requested = size ? std::string(mode) + kHeaderSuffix : std::string(mode);
  mode = requested;
  const Request request{memoryBytes, fileBytes, limits.cpuSeconds, static_cast<uint32_t>(mode.size()),
                        static_cast<uint32_t>(file.size())};
  if (sizeof request + mode.size() + file.size() > kMaxRequestBytes) return E_INVALIDARG;

  if (Abandoned()) return E_ABORT;
  Server& server = TheServer();
  const auto deadline = Clock::now() + std::chrono::milliseconds(limits.wallMilliseconds);
  uint64_t generation = 0;
  std::string why;
  if (!server.Send(request, mode, file, {answer.get(), imageFile.get(), serverEnd.get()}, generation, why)) {
    Report(path, why);
    return E_FAIL;
  }
  ::close(serverEnd.release());
  Reply ended{};
  Received received = Receive(reply.get(), deadline, ended);
  if (received == Received::Abandoned) {
    // Hanging up has the server kill the decoding process; nobody waits for its end.
    ::shutdown(reply.get(), SHUT_WR);
    return E_ABORT;
  }
  if (received == Received::Timeout) {
    // Hanging up has the server kill the decoding process and report it.
    ::shutdown(reply.get(), SHUT_WR);
    if (Receive(reply.get(), Clock::now() + std::chrono::seconds(10), ended) != Received::Reply)
      server.Stop(generation);
    else if (usage)
      usage->peakResidentBytes = ended.peakKilobytes * 1024;
    Report(path, "killed at its time limit of " + std::to_string(limits.wallMilliseconds) + " ms");
    return E_DECODER_TIMEOUT;
  }
  if (received == Received::Lost) {
    server.Stop(generation);
    Report(path, "the decoder server went away");
    return E_FAIL;
  }
  if (ended.kind != ReplyKind::Ended) {
    Report(path, "cannot start a decoding process: " + std::string(std::strerror(ended.value)));
    return ended.kind == ReplyKind::NotStarted ? Windows::Storage::HResultFromErrno(ended.value) : E_FAIL;
  }
  if (usage) usage->peakResidentBytes = ended.peakKilobytes * 1024;
  if (HRESULT hr = Interpret(ended, path, limits, memoryBytes); FAILED(hr)) return hr;
  if (size) return TakeSize(answer.get(), path, *size);
  const HRESULT hr = TakeAnswer(answer.get(), path, image);
  if (hr == E_OUTOFMEMORY) Report(path, OutOfMemory(memoryBytes));
  return hr;
}

}  // namespace

DecoderLimits DefaultDecoderLimits() {
  // Generous for a real file on a loaded machine; a hostile one that hangs
  // still ends.
  return {uint64_t(kMaxImageSide) * kMaxImageSide * 16, 20 * kTimeScale, 30000 * kTimeScale};
}

HRESULT ReadHeaderInDecoderProcess(std::string_view mode, const std::filesystem::path& path,
                                   TexMetadata& metadata) noexcept {
  ScratchImage none;
  try {
    return Run(mode, path, none, DefaultDecoderLimits(), nullptr, &metadata);
  } catch (...) {
    return E_FAIL;
  }
}

void AbandonDecoderReads() noexcept { Abandoned() = true; }

void EndDecoderServer() noexcept {
  Abandoned() = true;
  TheServer().StopAny();
}

HRESULT ReadInDecoderProcess(std::string_view mode, const std::filesystem::path& path, ScratchImage& image,
                             const DecoderLimits& limits, DecoderUsage* usage) noexcept {
  image.Release();
  try {
    return Run(mode, path, image, limits, usage);
  } catch (const std::bad_alloc&) {
    image.Release();
    return E_OUTOFMEMORY;
  } catch (...) {
    image.Release();
    return E_FAIL;
  }
}

}  // namespace DirectX::detail
