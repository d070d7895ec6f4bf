// A call queued to the thread of a QObject, run by that thread's event loop
// after what it has queued already.
#pragma once

#include <QObject>
#include <functional>

namespace Windows::Foundation {

// Qt hands the call over in code that the thread sanitizer does not see;
// this announces the hand-over to it, so that what the poster did before
// the post is seen to happen before the call. False when `context` is null;
// a call whose context goes first is dropped unrun.
bool PostQueuedCall(QObject* context, std::function<void()> call);

}  // namespace Windows::Foundation
