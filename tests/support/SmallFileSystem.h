// A file system of its own for one test: a tmpfs of a given size mounted on a
// fresh folder, for a disk that fills up and for moves across file systems.
// Mounting needs root; where it is refused, Mounted() is false and the test
// skips.
#pragma once

#include <stdlib.h>
#include <sys/mount.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace testsupport {

class SmallFileSystem {
 public:
  explicit SmallFileSystem(size_t bytes) {
    std::string pattern = (std::filesystem::temp_directory_path() / "lumivex-tmpfs-XXXXXX").string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!mkdtemp(name.data())) return;
    path_ = name.data();
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~SmallFileSystem() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;

  bool Mounted() const { return mounted_; }
  const std::filesystem::path& Path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
  bool mounted_ = false;
};

}  // namespace testsupport
