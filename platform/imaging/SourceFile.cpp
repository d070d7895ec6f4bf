/*
 * Backs SourceFile with a private memory mapping of a regular file or with a heap copy of given
 * bytes, and lets SourceStream read those bytes as a seekable istream. Open, Adopt and Hold each
 * first release what the object held, so one object can be reused. Data and Size stay valid until
 * the next of these calls or destruction.
 */
#include "platform/imaging/SourceFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/storage/Win32Errors.h"

namespace DirectX::detail {

SourceFile::~SourceFile() { Release(); }

void SourceFile::Release() {
  // A held copy and a mapping never coexist, so whether held_ is set decides how data_ is freed.
  if (held_)
    held_.reset();
  else if (data_)
    ::munmap(data_, size_);
  data_ = nullptr;
  size_ = 0;
}

HRESULT SourceFile::Open(const std::filesystem::path& path) {
  // O_NONBLOCK keeps open from waiting on a FIFO with no writer; O_CLOEXEC keeps the descriptor
  // out of processes started later.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? E_FILE_NOT_FOUND : Windows::Storage::HResultFromErrno(errno);
  return Adopt(fd, path);
}

HRESULT SourceFile::Adopt(int fd, const std::filesystem::path& path) {
  Release();
  path_ = path;
  struct stat st {};
  HRESULT hr = S_OK;
  if (::fstat(fd, &st) != 0)
    hr = Windows::Storage::HResultFromErrno(errno);
  else if (!S_ISREG(st.st_mode))
    hr = E_NOT_SUPPORTED;
  else if (st.st_size == 0)
    hr = E_HANDLE_EOF;
  if (SUCCEEDED(hr)) {
    // Private and writable, so that a decoder that writes into its input
    // changes nothing; the pages are read only when a reader touches them.
    void* data = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0);
    if (data == MAP_FAILED) {
      hr = errno == ENOMEM ? E_OUTOFMEMORY : Windows::Storage::HResultFromErrno(errno);
    } else {
      data_ = static_cast<uint8_t*>(data);
      size_ = static_cast<uint64_t>(st.st_size);
    }
  }
  ::close(fd);
  return hr;
}

HRESULT SourceFile::Hold(std::span<const uint8_t> bytes, const std::filesystem::path& path) {
  Release();
  path_ = path;
  if (bytes.empty()) return E_HANDLE_EOF;
  held_.reset(new uint8_t[bytes.size()]);
  std::copy(bytes.begin(), bytes.end(), held_.get());
  data_ = held_.get();
  size_ = bytes.size();
  return S_OK;
}

SourceStream::Buffer::Buffer(const SourceFile& file) {
  // The get area spans exactly the file's bytes; the stream only reads them, which is why the cast
  // is used.
  char* begin = const_cast<char*>(reinterpret_cast<const char*>(file.Data()));
  setg(begin, begin, begin + file.Size());
}

SourceStream::Buffer::pos_type SourceStream::Buffer::seekoff(off_type offset, std::ios_base::seekdir direction,
                                                             std::ios_base::openmode) {
  const off_type base = direction == std::ios_base::beg   ? 0
                        : direction == std::ios_base::cur ? gptr() - eback()
                                                          : egptr() - eback();
  const off_type target = base + offset;
  // Seeks outside 0..size fail: with size 100, position 40 and offset -50 the target is -10, so -1
  // is returned.
  if (target < 0 || target > egptr() - eback()) return pos_type(off_type(-1));
  setg(eback(), eback() + target, egptr());
  return pos_type(target);
}

SourceStream::Buffer::pos_type SourceStream::Buffer::seekpos(pos_type position, std::ios_base::openmode mode) {
  return seekoff(off_type(position), std::ios_base::beg, mode);
}

// The istream base is built before buffer_ exists, so it starts with no buffer and is pointed at
// buffer_ afterwards; rdbuf also clears the bad state the null buffer set.
SourceStream::SourceStream(const SourceFile& file) : std::istream(nullptr), buffer_(file) { rdbuf(&buffer_); }

}  // namespace DirectX::detail
