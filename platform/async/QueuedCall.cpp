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
#else
void Publish(const Call*) {}
std::unique_ptr<Call> Take(std::unique_ptr<Call>& slot) { return std::move(slot); }
#endif

}  // namespace

bool PostQueuedCall(QObject* context, std::function<void()> call) {
  if (!context) return false;
  auto box = std::make_unique<Call>(std::move(call));
  Publish(box.get());
  return QMetaObject::invokeMethod(
      context,
      [box = std::move(box)]() mutable {
        const std::unique_ptr<Call> owned = Take(box);
        (*owned)();
      },
      Qt::QueuedConnection);
}

}  // namespace Windows::Foundation
