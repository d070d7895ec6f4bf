/*
 * Sorts the Direct3D 11 layer's debug lines into expected and unexpected ones. Lines taken by an
 * ExpectLayerMessages stay in that object. Everything else goes into a mutex-guarded global list,
 * which TakeUnexpectedLayerMessages empties.
 */
#include "LayerMessages.h"

#include <mutex>

#include "platform/d3d11/Testing.h"

namespace gputest {
namespace {

std::mutex gMutex;
std::vector<std::string> gUnexpected;

void KeepAsUnexpected(std::vector<std::string> lines) {
  std::lock_guard lock(gMutex);
  gUnexpected.insert(gUnexpected.end(), lines.begin(), lines.end());
}

}  // namespace

// Lines pending from before construction are filed as unexpected, so they still fail the test.
ExpectLayerMessages::ExpectLayerMessages() { KeepAsUnexpected(d3d11test::TakeLayerMessages()); }

// Collects lines written up to destruction, so they count as expected.
ExpectLayerMessages::~ExpectLayerMessages() { Lines(); }

const std::vector<std::string>& ExpectLayerMessages::Lines() {
  std::vector<std::string> more = d3d11test::TakeLayerMessages();
  lines_.insert(lines_.end(), more.begin(), more.end());
  return lines_;
}

bool ExpectLayerMessages::Contains(std::string_view text) {
  for (const std::string& line : Lines())
    if (line.find(text) != std::string::npos) return true;
  return false;
}

std::vector<std::string> TakeUnexpectedLayerMessages() {
  std::vector<std::string> lines = d3d11test::TakeLayerMessages();
  std::lock_guard lock(gMutex);
  // Lines stored earlier go in front of newer ones, keeping the order in which they were written.
  lines.insert(lines.begin(), gUnexpected.begin(), gUnexpected.end());
  gUnexpected.clear();
  return lines;
}

}  // namespace gputest
