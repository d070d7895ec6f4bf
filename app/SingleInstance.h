// One running Lumivex per user session: a later process hands its activation
// (the files it was started with, none for a launch) to the running one over a
// local socket in the user's runtime folder, and ends.
#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

namespace Lumivex {

// The socket's path: "lumivex-<user id>.socket" in $XDG_RUNTIME_DIR (or Qt's
// runtime location).
QString InstanceSocketPath();

// Hands `files` (absolute paths) to the running instance. False when none
// answers.
bool HandOverToRunningInstance(const QStringList& files);

// The running instance's end: `activated` receives each handed-over activation
// on the UI thread.
class InstanceServer : public QObject {
  Q_OBJECT

 public:
  using Handler = std::function<void(const QStringList& files)>;
  explicit InstanceServer(Handler activated, QObject* parent = nullptr);
  // Listens at InstanceSocketPath(), taking over a socket no process answers.
  bool Listen();

 private:
  QLocalServer server;
  Handler activated;
};

}  // namespace Lumivex
