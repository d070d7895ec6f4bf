#include "platform/async/QueuedCall.h"

#include <QMetaObject>
#include <memory>
#include <utility>

#if defined(__SANITIZE_THREAD__)
extern "C" {
void AnnotateHappensBefore(const char* file, int line, const volatile void* address);
void AnnotateHappensAfter(const char* file, int line, const volatile void* address);
void AnnotateIgnoreReadsBegin(const char* file, int line);
void AnnotateIgnoreReadsEnd(const char* file, int line);
void AnnotateIgnoreWritesBegin(const char* file, int line);
void AnnotateIgnoreWritesEnd(const char* file, int line);
}
#endif

namespace Windows::Foundation {
namespace {

using Call = std::function<void()>;

#if defined(__SANITIZE_THREAD__)
void Publish(const Call* call) { AnnotateHappensBefore(__FILE__, __LINE__, call); }

// The slot itself was filled inside Qt's queue after the announcement, and
// Qt orders it; the call it points to was complete before.
std::unique_ptr<Call> Take(std::unique_ptr<Call>& slot) {
  AnnotateIgnoreReadsBegin(__FILE__, __LINE__);
  AnnotateIgnoreWritesBegin(__FILE__, __LINE__);
  std::unique_ptr<Call> call = std::move(slot);
  AnnotateIgnoreWritesEnd(__FILE__, __LINE__);
  AnnotateIgnoreReadsEnd(__FILE__, __LINE__);
  AnnotateHappensAfter(__FILE__, __LINE__, call.get());
  return call;
}
// The slot object and the copy of the lambda in it are built here and
// destroyed on the receiving thread after Qt's queue, which the detector
// cannot see, has passed them over; their fields hold nothing written
// outside Qt's hand-over but the box, published above.
struct PostScope {
  PostScope() { AnnotateIgnoreWritesBegin(__FILE__, __LINE__); }
  ~PostScope() { AnnotateIgnoreWritesEnd(__FILE__, __LINE__); }
  PostScope(const PostScope&) = delete;
  PostScope& operator=(const PostScope&) = delete;
};
#else
struct PostScope {};
void Publish(const Call*) {}
std::unique_ptr<Call> Take(std::unique_ptr<Call>& slot) { return std::move(slot); }
#endif

}  // namespace

bool PostQueuedCall(QObject* context, std::function<void()> call) {
  if (!context) return false;
  auto box = std::make_unique<Call>(std::move(call));
  Publish(box.get());
  [[maybe_unused]] const PostScope post;
  return QMetaObject::invokeMethod(
      context,
      [box = std::move(box)]() mutable {
        const std::unique_ptr<Call> owned = Take(box);
        (*owned)();
      },
      Qt::QueuedConnection);
}

}  // namespace Windows::Foundation
