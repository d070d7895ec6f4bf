// One running Lumivex per user session: a later process hands its activation
// (the files it was started with, none for a launch) to the running one over a
// local socket in a folder only this user can enter, and ends.
#pragma once

#include <sys/types.h>

#include <QByteArray>
#include <QByteArrayView>
#include <QLocalServer>
#include <QObject>
#include <QString>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

namespace Lumivex {

using ActivationFiles = std::vector<std::filesystem::path>;

// Bounds of the channel: one message, and the connections the running
// instance holds at once; a connection past them is dropped, and its start
// opens its own window.
constexpr qint64 kMaxHandOverBytes = 1 << 20;
constexpr int kMaxPendingHandOvers = 8;

// The socket's path: "lumivex-<user id>.socket" in $XDG_RUNTIME_DIR when that
// is a folder of this user's with mode 0700, else in a folder of our own made
// so in the temporary folder. Empty when neither can be had.
QString InstanceSocketPath();

struct HandOverResult {
  bool delivered = false;
  // Why nothing was handed over although an instance may run: no private
  // folder, a server of another user, no answer. Empty when none listens.
  QString failure;
};

// Hands `files` (absolute paths, as the file system spells them) to this
// user's running instance; delivered once that instance has taken them.
HandOverResult HandOverToRunningInstance(const ActivationFiles& files);

// The running instance's end: `activated` receives each handed-over activation
// on the UI thread.
class InstanceServer : public QObject {
  Q_OBJECT

 public:
  using Handler = std::function<void(const ActivationFiles& files)>;
  explicit InstanceServer(Handler activated, QObject* parent = nullptr);
  // Listens at InstanceSocketPath(), taking over a socket that no process of
  // this user answers.
  bool Listen();

 private:
  void Accept(class QLocalSocket* socket);

  Handler activated;
  // Declared before the server, whose sockets count down as they go.
  int pending = 0;
  QLocalServer server;
};

namespace detail {

// The user of the process at the other end of a connected local socket; none
// when the system does not say. Tests replace it to play a peer of another
// user; returns the query it replaces.
using PeerUserQuery = std::optional<uid_t> (*)(qintptr descriptor);
PeerUserQuery ReplacePeerUserQuery(PeerUserQuery query);

// How long a start waits for the running instance's answer before it opens
// its own window. Tests shorten it to play an instance that answers late;
// returns the time it replaces.
int ReplaceAnswerMilliseconds(int milliseconds);

// One hand-over's message, read as it arrives: each byte is looked at once,
// however the message is cut.
class HandOverMessage {
 public:
  // Takes what belongs to the message from `arrived`; returns how many bytes
  // that was (all of them until the message's end).
  qsizetype Add(QByteArrayView arrived);
  bool Complete() const { return complete; }
  // Past kMaxHandOverBytes: read no further.
  bool TooLong() const { return tooLong; }
  const ActivationFiles& Files() const { return files; }

 private:
  QByteArray name;  // the name whose end has not come yet
  ActivationFiles files;
  qint64 received = 0;
  bool complete = false;
  bool tooLong = false;
};

}  // namespace detail

}  // namespace Lumivex
