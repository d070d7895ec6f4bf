/*
 * Provides POSIX write helpers with test hooks that share one mutex. The hooks are an injected
 * WriteFault that fails a write, flush or close at a chosen point, and a gate callback run by
 * PassWriteGate. WriteAll loops until every byte is written. CopyContent rewinds, truncates,
 * copies and flushes. WriteFileToDisk creates, writes, flushes and closes a file, removing it on
 * any failure.
 */
#include "platform/storage/FileWriting.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/storage/Win32Errors.h"

namespace Windows::Storage {
namespace {

std::mutex faultMutex;
std::optional<WriteFault> fault;
// Reset to zero by SetWriteFaultForTesting, so each fault counts from the moment it is set.
size_t bytesWritten = 0;  // through writes since the fault was set
std::function<void(const std::filesystem::path&)> writeGate;

// The injected failure of a write of `size` bytes: how many of them get
// through before it, or nullopt when none is due.
std::optional<std::pair<size_t, int>> FaultOfWrite(size_t size) {
  std::lock_guard lock(faultMutex);
  if (!fault || fault->writeError == 0) return std::nullopt;
  // Example: bytesBeforeFailure 10, 4 already written, a write of 8. The room is 6, so 6 bytes
  // pass; the next loop turn finds room 0 and throws writeError.
  const size_t room = fault->bytesBeforeFailure > bytesWritten ? fault->bytesBeforeFailure - bytesWritten : 0;
  if (size <= room) {
    bytesWritten += size;
    return std::nullopt;
  }
  bytesWritten += room;
  return std::pair{room, fault->writeError};
}

// The member pointer picks which step's error to read; 0 means no fault for that step.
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
        // An interrupted write is retried with the same chunk.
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
  // O_TRUNC empties an existing file at the path; the 0666 mode is subject to the umask.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) ThrowFileError(errno, "create", path);
  try {
    WriteAll(fd, bytes.data(), bytes.size(), path);
    FlushToDisk(fd, path);
    PassWriteGate(path);
  } catch (...) {
    ::close(fd);
    ::unlink(path.c_str());
    throw;
  }
  try {
    CloseWritten(fd, path);
  } catch (...) {
    ::unlink(path.c_str());
    throw;
  }
}

void CloseWritten(int fd, const std::filesystem::path& path) {
  // A close may report a write the file system deferred; the descriptor is
  // gone either way.
  int closed = ::close(fd) == 0 ? 0 : errno;
  if (const int injected = FaultOf(&WriteFault::closeError)) closed = injected;
  if (closed != 0) ThrowFileError(closed, "close", path);
}

void WriteRest(int from, const std::filesystem::path& fromPath, int to, const std::filesystem::path& toPath) {
  std::vector<char> buffer(1 << 16);
  for (;;) {
    const ssize_t got = ::read(from, buffer.data(), buffer.size());
    if (got < 0) {
      // EINTR and EAGAIN are retried rather than treated as failures.
      if (errno == EINTR || errno == EAGAIN) continue;
      ThrowFileError(errno, "read", fromPath);
    }
    if (got == 0) return;
    WriteAll(to, buffer.data(), static_cast<size_t>(got), toPath);
  }
}

void CopyContent(int from, const std::filesystem::path& fromPath, int to, const std::filesystem::path& toPath) {
  // Rewinding both descriptors and truncating the destination makes the copy replace the whole
  // content, even on descriptors already read or written.
  if (::lseek(from, 0, SEEK_SET) < 0) ThrowFileError(errno, "read", fromPath);
  if (::lseek(to, 0, SEEK_SET) < 0 || ::ftruncate(to, 0) != 0) ThrowFileError(errno, "write", toPath);
  WriteRest(from, fromPath, to, toPath);
  FlushToDisk(to, toPath);
}

void SetWriteFaultForTesting(std::optional<WriteFault> newFault) {
  std::lock_guard lock(faultMutex);
  fault = newFault;
  bytesWritten = 0;
}

void PassWriteGate(const std::filesystem::path& path) {
  std::function<void(const std::filesystem::path&)> gate;
  {
    std::lock_guard lock(faultMutex);
    // The gate is copied out and called outside the lock, so it may set faults or gates itself
    // without deadlocking.
    gate = writeGate;
  }
  if (gate) gate(path);
}

void SetWriteGateForTesting(std::function<void(const std::filesystem::path&)> gate) {
  std::lock_guard lock(faultMutex);
  writeGate = std::move(gate);
}

}  // namespace Windows::Storage
