/*
 * Each report goes to the debug-output channel and, under a mutex, into a process-wide list that
 * TakeLayerMessages hands over and empties.
 */
#include "platform/d3d11/vulkan/LayerMessages.h"

#include <mutex>
#include <vector>

#include "platform/d3d11/Testing.h"
#include "platform/diagnostics/DebugOutput.h"

namespace d3d11vk {
namespace {

std::mutex gMutex;
std::vector<std::string> gMessages;

void Write(std::string line) {
  // Written before the lock is taken, so lines from different threads may reach debug output in
  // another order than the list.
  OutputDebugStringA((line + "\n").c_str());
  std::lock_guard lock(gMutex);
  gMessages.push_back(std::move(line));
}

}  // namespace

void ReportIgnored(const char* call, const std::string& reason) {
  Write(std::string("D3D11 layer: ") + call + " ignored: " + reason);
}

void ReportRemoved(const char* call, const char* result) {
  Write(std::string("D3D11 layer: ") + call + " returned " + result + ": the device is removed");
}

}  // namespace d3d11vk

namespace d3d11test {

std::vector<std::string> TakeLayerMessages() {
  std::lock_guard lock(d3d11vk::gMutex);
  return std::exchange(d3d11vk::gMessages, {});
}

}  // namespace d3d11test
