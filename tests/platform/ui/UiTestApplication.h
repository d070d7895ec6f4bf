// The Qt application the widget tests need, made once on the main thread.
#pragma once

#include <functional>
#include <vector>

class QMessageBox;

namespace uitest {

void EnsureApplication();
// Runs the main thread's event loop until `done`, however long that takes: a
// loaded machine is slow, not wrong, and CTest's per-test timeout ends a test
// that truly hangs. Returns true once `done` holds.
bool ProcessEventsUntil(const std::function<bool()>& done);
// Runs everything queued on the main thread so far.
void ProcessPendingEvents();
// The message boxes on screen, oldest first.
std::vector<QMessageBox*> VisibleMessageBoxes();

}  // namespace uitest
