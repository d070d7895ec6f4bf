// Writing whole files whose every byte must reach the disk: a write that came
// up short, a failed flush to the disk or a failed close is an error, and the
// half-written file is removed. Failures raise HResultError.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>

namespace Windows::Storage {

// Writes `size` bytes to `fd`, going on after partial writes.
void WriteAll(int fd, const void* data, size_t size, const std::filesystem::path& path);

// Creates or truncates `path`, writes `bytes` into it, flushes it to the disk
// and closes it. On any failure `path` is removed and the error raised.
void WriteFileToDisk(const std::filesystem::path& path, std::span<const uint8_t> bytes);

// Flushes the data of `fd` to the disk.
void FlushToDisk(int fd, const std::filesystem::path& path);

// Writes what is left to read of `from` to `to` (a source that would block
// is read again).
void WriteRest(int from, const std::filesystem::path& fromPath, int to, const std::filesystem::path& toPath);

// Copies everything of `from`, from its start, over the content of `to` and
// flushes `to` to the disk.
void CopyContent(int from, const std::filesystem::path& fromPath, int to, const std::filesystem::path& toPath);

// Closes `fd` of a written file: the close may still report a write failed.
void CloseWritten(int fd, const std::filesystem::path& path);

// Tests: faults of the file system. Writes fail with `writeError` once
// `bytesBeforeFailure` bytes have gone through them (a full disk takes part
// of the last write first); the flush fails with `flushError`, the close with
// `closeError`; 0 lets that step succeed. nullopt ends the faults.
struct WriteFault {
  size_t bytesBeforeFailure = SIZE_MAX;
  int writeError = 0;
  int flushError = 0;
  int closeError = 0;
};
void SetWriteFaultForTesting(std::optional<WriteFault> fault);

// Tests: `gate` runs with the path on the writing thread once a file is
// written whole, before it is closed (WriteFileToDisk) or takes the place of
// another (FileReplacement), and with the path of the old content's copy
// before a file is rewritten in place; it may hold the write there. Empty
// removes it.
void SetWriteGateForTesting(std::function<void(const std::filesystem::path&)> gate);
// Where the writers pass the gate.
void PassWriteGate(const std::filesystem::path& path);

}  // namespace Windows::Storage
