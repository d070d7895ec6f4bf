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

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>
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
// can be told apart.
std::vector<std::string> DecoderEnvironment() {
  std::vector<std::string> environment;
  std::string sanitizer;
  for (char** entry = environ; entry && *entry; ++entry) {
    if (std::strncmp(*entry, "ASAN_OPTIONS=", 13) == 0)
      sanitizer = *entry + 13;
    else
      environment.emplace_back(*entry);
  }
  if (SanitizerBuild()) {
    sanitizer += (sanitizer.empty() ? "" : ":") + std::string("detect_leaks=0:allocator_may_return_null=1") +
                 ":exitcode=" + std::to_string(kExitSanitizer);
  }
  if (!sanitizer.empty()) environment.push_back("ASAN_OPTIONS=" + sanitizer);
  return environment;
}

// The address-space allowance of a decoding process itself: its code, the
// libraries and the decoders' own tables.
constexpr uint64_t kProgramAllowance = uint64_t(512) << 20;

// The decoder server: started once, it forks a decoding process per request.
// Requests are made one at a time.
class Server {
 public:
  ~Server() { Stop(); }

  std::mutex mutex;

  bool Running() const { return socket_ >= 0; }
  int Socket() const { return socket_; }

  // False with the reason when the server cannot be started.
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
    std::vector<char*> argv = {const_cast<char*>(program.c_str()), const_cast<char*>(kServeArgument), nullptr};
    const std::vector<std::string> environment = DecoderEnvironment();
    std::vector<char*> envp;
    for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    // Nothing of ours reaches the decoder but its socket: standard input and
    // output are empty, every other descriptor is closed.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], kServerSocket);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, kServerSocket + 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t signals;
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&attributes, &signals);
    sigfillset(&signals);
    posix_spawnattr_setsigdefault(&attributes, &signals);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    const int error = posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), envp.data());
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
    return true;
  }

  void Stop() {
    if (socket_ >= 0) ::close(socket_);
    socket_ = -1;
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int socket_ = -1;
};

Server& TheServer() {
  static Server server;
  return server;
}

bool SendRequest(int socket, int answer, const Request& request, std::string_view mode, const std::string& path) {
  std::string packet(reinterpret_cast<const char*>(&request), sizeof request);
  packet.append(mode);
  packet.append(path);
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  iovec data{packet.data(), packet.size()};
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  cmsghdr* c = CMSG_FIRSTHDR(&message);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  c->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(c), &answer, sizeof(int));
  for (;;) {
    if (::sendmsg(socket, &message, MSG_NOSIGNAL) == static_cast<ssize_t>(packet.size())) return true;
    if (errno != EINTR) return false;
  }
}

enum class Received { Reply, Timeout, Lost };

Received Receive(int socket, Clock::time_point deadline, Reply& reply) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return Received::Timeout;
    pollfd ready{socket, POLLIN, 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(std::min<long long>(left, 1000)));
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

// What the wait status of a decoding process says; S_OK for an answer.
HRESULT Interpret(int status, const std::filesystem::path& path, const DecoderLimits& limits, uint64_t memoryBytes) {
  if (WIFSIGNALED(status)) {
    const int signal = WTERMSIG(status);
    if (signal == SIGXCPU) {
      Report(path, "stopped at its CPU time limit of " + std::to_string(limits.cpuSeconds) + " s");
      return E_DECODER_TIMEOUT;
    }
    if (signal == SIGKILL) {
      Report(path, "killed (signal 9): its CPU time limit of " + std::to_string(limits.cpuSeconds) +
                       " s, or the system ran out of memory");
      return E_DECODER_TIMEOUT;
    }
    if (signal == SIGXFSZ) {
      Report(path, "answer larger than its limit");
      return E_OUTOFMEMORY;
    }
    const char* name = ::strsignal(signal);
    Report(path, "killed by signal " + std::to_string(signal) + " (" + (name ? name : "?") + ")");
    return E_FAIL;
  }
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (code == kExitOutOfMemory) {
    Report(path, "out of memory at its limit of " + std::to_string(memoryBytes >> 20) + " MiB");
    return E_OUTOFMEMORY;
  }
  if (code == kExitSanitizer) {
    Report(path, "stopped by the address sanitizer (a memory fault)");
    return E_FAIL;
  }
  if (code != 0) {
    Report(path, "ended with exit code " + std::to_string(code));
    return E_FAIL;
  }
  return S_OK;
}

HRESULT Run(std::string_view mode, const std::filesystem::path& path, ScratchImage& image,
            const DecoderLimits& limits) {
  Descriptor answer(::memfd_create("lumivex-decoded-image", MFD_CLOEXEC));
  if (answer.get() < 0) {
    const int error = errno;
    Report(path, "no shared memory: " + std::string(std::strerror(error)));
    return Windows::Storage::HResultFromErrno(error);
  }
  const uint64_t memoryBytes = kProgramAllowance + limits.imageBytes;
  const std::string file = path.string();
  const Request request{memoryBytes, limits.cpuSeconds, static_cast<uint32_t>(mode.size()),
                        static_cast<uint32_t>(file.size())};
  if (sizeof request + mode.size() + file.size() > kMaxRequestBytes) return E_INVALIDARG;

  Server& server = TheServer();
  std::lock_guard guard(server.mutex);
  const auto deadline = Clock::now() + std::chrono::milliseconds(limits.wallMilliseconds);
  // A server that has gone away since the last request is started again once.
  bool sent = false;
  for (int attempt = 0; attempt < 2 && !sent; ++attempt) {
    std::string why;
    if (!server.Running() && !server.Start(why)) {
      Report(path, why);
      return E_FAIL;
    }
    sent = SendRequest(server.Socket(), answer.get(), request, mode, file);
    if (!sent) server.Stop();
  }
  Reply reply{};
  if (!sent || Receive(server.Socket(), deadline, reply) != Received::Reply) {
    server.Stop();
    Report(path, "the decoder server does not answer");
    return E_FAIL;
  }
  if (reply.kind != ReplyKind::Started) {
    Report(path, "cannot start a decoding process: " + std::string(std::strerror(reply.value)));
    return reply.kind == ReplyKind::NotStarted ? Windows::Storage::HResultFromErrno(reply.value) : E_FAIL;
  }
  const pid_t pid = reply.value;
  const Received ended = Receive(server.Socket(), deadline, reply);
  if (ended == Received::Timeout) {
    ::kill(pid, SIGKILL);
    // The server reaps it and reports; one that does not is replaced.
    if (Receive(server.Socket(), Clock::now() + std::chrono::seconds(10), reply) != Received::Reply) server.Stop();
    Report(path, "killed at its time limit of " + std::to_string(limits.wallMilliseconds) + " ms");
    return E_DECODER_TIMEOUT;
  }
  if (ended == Received::Lost || reply.kind != ReplyKind::Ended) {
    server.Stop();
    Report(path, "the decoder server went away");
    return E_FAIL;
  }
  if (HRESULT hr = Interpret(reply.value, path, limits, memoryBytes); FAILED(hr)) return hr;
  const HRESULT hr = TakeAnswer(answer.get(), path, image);
  if (hr == E_OUTOFMEMORY) Report(path, "out of memory at its limit of " + std::to_string(memoryBytes >> 20) + " MiB");
  return hr;
}

}  // namespace

DecoderLimits DefaultDecoderLimits() {
  // Generous for a real file on a loaded machine; a hostile one that hangs
  // still ends.
  return {uint64_t(kMaxImageSide) * kMaxImageSide * 16, 20 * kTimeScale, 30000 * kTimeScale};
}

HRESULT ReadInDecoderProcess(std::string_view mode, const std::filesystem::path& path, ScratchImage& image,
                             const DecoderLimits& limits) noexcept {
  image.Release();
  try {
    return Run(mode, path, image, limits);
  } catch (const std::bad_alloc&) {
    image.Release();
    return E_OUTOFMEMORY;
  } catch (...) {
    image.Release();
    return E_FAIL;
  }
}

}  // namespace DirectX::detail
