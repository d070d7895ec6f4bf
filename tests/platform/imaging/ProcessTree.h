// The processes below this one, read from /proc: for tests of the decoder
// server and its decoding processes, which this process starts indirectly.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace imaging_test {

// The value of `field` in /proc/<pid>/status ("" when there is none).
inline std::string StatusField(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field + ":", 0) == 0) {
      const size_t value = line.find_first_not_of(" \t", field.size() + 1);
      return value == std::string::npos ? std::string() : line.substr(value);
    }
  }
  return {};
}

// Living (not yet ended) children of `parent`.
inline std::vector<pid_t> ChildrenOf(pid_t parent) {
  std::vector<pid_t> children;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    const std::string state = StatusField(pid, "State");
    if (StatusField(pid, "PPid") == std::to_string(parent) && !state.empty() && state[0] != 'Z')
      children.push_back(pid);
  }
  return children;
}

// Polls `done` until it holds. The bound only keeps a broken build from
// hanging the run; a sound one takes a fraction of it.
inline bool Eventually(const std::function<bool()>& done) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (!done()) {
    if (std::chrono::steady_clock::now() > giveUp) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The one child of `parent`, once there is one; -1 if none comes.
inline pid_t OnlyChildOf(pid_t parent) {
  std::vector<pid_t> children;
  Eventually([&] {
    children = ChildrenOf(parent);
    return children.size() == 1;
  });
  return children.size() == 1 ? children[0] : -1;
}

// The targets of the process's open descriptors, by number.
inline std::vector<std::pair<int, std::string>> Descriptors(pid_t pid) {
  std::vector<std::pair<int, std::string>> open;
  std::error_code error;
  const std::filesystem::path folder = "/proc/" + std::to_string(pid) + "/fd";
  for (const auto& entry : std::filesystem::directory_iterator(folder, error))
    open.emplace_back(std::stoi(entry.path().filename().string()),
                      std::filesystem::read_symlink(entry, error).string());
  std::sort(open.begin(), open.end());
  return open;
}

}  // namespace imaging_test
