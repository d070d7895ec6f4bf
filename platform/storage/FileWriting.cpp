#include "platform/storage/FileWriting.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "platform/storage/Win32Errors.h"

namespace Windows::Storage {
namespace {

std::mutex faultMutex;
std::optional<WriteFault> fault;
size_t bytesWritten = 0;  // through writes since the fault was set

// The injected failure of a write of `size` bytes: how many of them get
// through before it, or nullopt when none is due.
std::optional<std::pair<size_t, int>> FaultOfWrite(size_t size) {
  std::lock_guard lock(faultMutex);
  if (!fault || fault->writeError == 0) return std::nullopt;
  const size_t room = fault->bytesBeforeFailure > bytesWritten ? fault->bytesBeforeFailure - bytesWritten : 0;
  if (size <= room) {
    bytesWritten += size;
    return std::nullopt;
  }
  bytesWritten += room;
  return std::pair{room, fault->writeError};
}

int FaultOf(int WriteFault::*step) {
  std::lock_guard lock(faultMutex);
  return fault ? (*fault).*step : 0;
}

}  // namespace

void WriteAll(int fd, const void* data, size_t size, const std::filesystem::path& path) {
  const char* next = static_cast<const char*>(data);
  while (size > 0) {
    size_t chunk = size;
    int injected = 0;
    if (const auto failure = FaultOfWrite(size)) {
      chunk = failure->first;
      injected = failure->second;
    }
    ssize_t written = 0;
    if (chunk > 0) {
      written = ::write(fd, next, chunk);
      if (written < 0) {
        if (errno == EINTR) continue;
        ThrowFileError(errno, "write", path);
      }
    } else if (injected != 0) {
      ThrowFileError(injected, "write", path);
    }
    next += written;
    size -= static_cast<size_t>(written);
  }
}

void FlushToDisk(int fd, const std::filesystem::path& path) {
  if (const int injected = FaultOf(&WriteFault::flushError)) ThrowFileError(injected, "flush", path);
  if (::fsync(fd) != 0) ThrowFileError(errno, "flush", path);
}

void WriteFileToDisk(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) ThrowFileError(errno, "create", path);
  try {
    WriteAll(fd, bytes.data(), bytes.size(), path);
    FlushToDisk(fd, path);
  } catch (...) {
    ::close(fd);
    ::unlink(path.c_str());
    throw;
  }
  // A close may report a write the file system deferred; the descriptor is
  // gone either way.
  int closed = ::close(fd) == 0 ? 0 : errno;
  if (const int injected = FaultOf(&WriteFault::closeError)) closed = injected;
  if (closed != 0) {
    ::unlink(path.c_str());
    ThrowFileError(closed, "close", path);
  }
}

void SetWriteFaultForTesting(std::optional<WriteFault> newFault) {
  std::lock_guard lock(faultMutex);
  fault = newFault;
  bytesWritten = 0;
}

}  // namespace Windows::Storage
