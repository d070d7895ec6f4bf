// An image file as every reader reads it: opened once, read-only, and mapped
// into memory. Readers then need no file system of their own, which the
// decoder process does not have once its filter is on.
#pragma once

#include <cstdint>
#include <filesystem>
#include <istream>
#include <memory>
#include <span>
#include <streambuf>

#include "platform/imaging/DirectXTex.h"

namespace DirectX::detail {

class SourceFile {
 public:
  SourceFile() = default;
  ~SourceFile();
  SourceFile(const SourceFile&) = delete;
  SourceFile& operator=(const SourceFile&) = delete;

  // Opens `path` without blocking on a FIFO: E_FILE_NOT_FOUND, E_NOT_SUPPORTED
  // for anything but a regular file, E_HANDLE_EOF for an empty one.
  HRESULT Open(const std::filesystem::path& path);
  // Maps the descriptor `fd`, which it closes in any case; `path` names the
  // file in messages and gives its type.
  HRESULT Adopt(int fd, const std::filesystem::path& path);
  // Holds a copy of `bytes` in a heap buffer of exactly their size, for tests
  // and fuzzing: the sanitizers see a read past its end, which past the end
  // of a mapping lands unseen in the page's tail.
  HRESULT Hold(std::span<const uint8_t> bytes, const std::filesystem::path& path);

  const std::filesystem::path& Path() const { return path_; }
  const uint8_t* Data() const { return data_; }
  uint64_t Size() const { return size_; }

 private:
  void Release();

  std::filesystem::path path_;
  uint8_t* data_ = nullptr;
  uint64_t size_ = 0;
  std::unique_ptr<uint8_t[]> held_;
};

// A seekable input stream over a source file's bytes.
class SourceStream : public std::istream {
 public:
  explicit SourceStream(const SourceFile& file);

 private:
  class Buffer : public std::streambuf {
   public:
    Buffer(const SourceFile& file);

   protected:
    pos_type seekoff(off_type offset, std::ios_base::seekdir direction, std::ios_base::openmode) override;
    pos_type seekpos(pos_type position, std::ios_base::openmode mode) override;
  };
  Buffer buffer_;
};

}  // namespace DirectX::detail
