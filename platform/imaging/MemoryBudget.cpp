/*
 * Holds process-wide callbacks for image sizes and forwards each announcement to whichever are
 * set. On a thread where a SwappedSides asks for it, width and height are swapped first.
 */
#include "platform/imaging/MemoryBudget.h"

#include <algorithm>
#include <atomic>
#include <utility>

namespace DirectX::detail {
namespace {

std::atomic<ImageSizeHandler> theHandler{nullptr};
std::atomic<ImageHeaderHandler> theHeaderHandler{nullptr};
thread_local bool theSidesSwapped = false;

}  // namespace

void SetImageSizeHandler(ImageSizeHandler handler) { theHandler.store(handler); }

void SetImageHeaderHandler(ImageHeaderHandler handler) { theHeaderHandler.store(handler); }

void AnnounceImageSize(uint64_t width, uint64_t height, uint64_t depth) {
  if (theSidesSwapped) std::swap(width, height);
  if (ImageHeaderHandler handler = theHeaderHandler.load()) handler(width, height);
  // Sides past 2^20 are refused anyway; the product cannot overflow.
  constexpr uint64_t kSide = uint64_t(1) << 20;
  if (ImageSizeHandler handler = theHandler.load())
    handler(std::min(width, kSide) * std::min(height, kSide) * std::min(depth, kSide) * 16);
}

// The flag is toggled, not set, so two nested swaps cancel out; the destructor restores the
// earlier value.
SwappedSides::SwappedSides(bool swap) : before_(theSidesSwapped) { theSidesSwapped = before_ != swap; }

SwappedSides::~SwappedSides() { theSidesSwapped = before_; }

}  // namespace DirectX::detail
