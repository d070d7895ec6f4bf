#include "app/SingleInstance.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QTimer>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>

namespace Lumivex {

namespace {

// Bounds for talking to a live instance: generous, since a busy machine may be
// slow to answer; a dead socket refuses at once.
constexpr int kConnectMilliseconds = 5000;
constexpr int kWriteMilliseconds = 10000;
constexpr int kAnswerMilliseconds = 10000;
// A connection that has not completed its message by then gives its place up.
constexpr int kHoldMilliseconds = 30000;
// The running instance's answer once it has taken an activation.
constexpr char kTaken = '\1';
// The start's word that it still waits for that answer: only then does the
// instance act, so a start that gave up, and opened the files itself, is never
// followed by the instance opening them too.
constexpr char kStillWaiting = '\2';

std::atomic<int> answerMilliseconds{kAnswerMilliseconds};

std::optional<uid_t> SystemPeerUser(qintptr descriptor) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
      length != sizeof credentials) {
    return std::nullopt;
  }
  return credentials.uid;
}

std::atomic<detail::PeerUserQuery> peerUserQuery{&SystemPeerUser};

bool PeerIsThisUser(const QLocalSocket& socket) {
  const qintptr descriptor = socket.socketDescriptor();
  if (descriptor < 0) return false;
  const std::optional<uid_t> user = peerUserQuery.load()(descriptor);
  return user && *user == getuid();
}

bool IsPrivateFolder(const QByteArray& path) {
  struct stat status {};
  return lstat(path.constData(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == getuid() &&
         (status.st_mode & 0777) == 0700;
}

// A folder in which no other user can rename or replace what we make: theirs
// to write only when it is sticky.
bool IsSafeBase(const QByteArray& path) {
  struct stat status {};
  if (stat(path.constData(), &status) != 0 || !S_ISDIR(status.st_mode)) return false;
  if (status.st_uid != 0 && status.st_uid != getuid()) return false;
  return (status.st_mode & 022) == 0 || (status.st_mode & S_ISVTX) != 0;
}

// "lumivex-<user id>" in the temporary folder, made or made private again;
// empty when that name is another user's, or the folder holding it is unsafe.
QByteArray OwnFolder() {
  const QByteArray base = QFile::encodeName(QDir::tempPath());
  if (!IsSafeBase(base)) return {};
  const QByteArray folder = base + "/lumivex-" + QByteArray::number(getuid());
  if (mkdir(folder.constData(), 0700) != 0 && errno != EEXIST) return {};
  struct stat status {};
  if (lstat(folder.constData(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != getuid()) return {};
  // A umask or an earlier program may have left it open to others.
  if ((status.st_mode & 0777) != 0700 && chmod(folder.constData(), 0700) != 0) return {};
  return IsPrivateFolder(folder) ? folder : QByteArray();
}

// Each name ends with NUL, which no path can hold, and one more NUL ends the
// activation. An empty name names no file and is left out.
QByteArray MessageOf(const ActivationFiles& files) {
  QByteArray message;
  for (const std::filesystem::path& file : files) {
    if (file.empty()) continue;
    message.append(file.native().data(), static_cast<qsizetype>(file.native().size()));
    message.append('\0');
  }
  message.append('\0');
  return message;
}

}  // namespace

QString InstanceSocketPath() {
  QByteArray folder = qgetenv("XDG_RUNTIME_DIR");
  if (!folder.startsWith('/') || !IsPrivateFolder(folder)) folder = OwnFolder();
  if (folder.isEmpty()) return {};
  return QFile::decodeName(folder + "/lumivex-" + QByteArray::number(getuid()) + ".socket");
}

HandOverResult HandOverToRunningInstance(const ActivationFiles& files) {
  const QString path = InstanceSocketPath();
  if (path.isEmpty()) return {false, QStringLiteral("no folder of this user's alone can hold the instance's socket")};
  const QByteArray message = MessageOf(files);
  QLocalSocket socket;
  socket.connectToServer(path);
  if (!socket.waitForConnected(kConnectMilliseconds)) return {};
  if (!PeerIsThisUser(socket)) return {false, QStringLiteral("the instance's socket is served by another user")};
  if (message.size() > kMaxHandOverBytes) return {false, QStringLiteral("the file names are too long to hand over")};
  socket.write(message);
  if (!socket.waitForBytesWritten(kWriteMilliseconds))
    return {false, QStringLiteral("the running instance took nothing")};
  // Taken only once the instance says so: a connection it dropped took nothing.
  while (socket.bytesAvailable() < 1) {
    if (!socket.waitForReadyRead(answerMilliseconds.load())) {
      return {false, QStringLiteral("the running instance did not answer")};
    }
  }
  char answer = 0;
  if (socket.read(&answer, 1) != 1 || answer != kTaken) return {false, QStringLiteral("the running instance refused")};
  socket.write(&kStillWaiting, 1);
  if (!socket.waitForBytesWritten(kWriteMilliseconds))
    return {false, QStringLiteral("the running instance was not told to take it")};
  return {true, {}};
}

InstanceServer::InstanceServer(Handler activated, QObject* parent) : QObject(parent), activated(std::move(activated)) {
  server.setSocketOptions(QLocalServer::UserAccessOption);
  connect(&server, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* socket = server.nextPendingConnection()) Accept(socket);
  });
}

void InstanceServer::Accept(QLocalSocket* socket) {
  const bool full = pending >= kMaxPendingHandOvers;
  if (full || !PeerIsThisUser(*socket)) {
    if (full)
      qWarning("Lumivex dropped a hand-over: %d are pending", pending);
    else
      qWarning("Lumivex refused a hand-over from another user's process");
    socket->abort();
    socket->deleteLater();
    return;
  }
  ++pending;
  connect(socket, &QObject::destroyed, this, [this] { --pending; });
  struct HandOver {
    detail::HandOverMessage message;
    bool taken = false;
  };
  auto handOver = std::make_shared<HandOver>();
  connect(socket, &QLocalSocket::disconnected, socket, [socket, handOver] {
    if (handOver->message.Complete() && !handOver->taken)
      qWarning("Lumivex dropped a hand-over whose start no longer waited for it");
    socket->deleteLater();
  });
  const auto read = [this, socket, handOver] {
    if (handOver->taken) return;
    QByteArray arrived = socket->readAll();
    if (!handOver->message.Complete()) {
      const qsizetype used = handOver->message.Add(arrived);
      if (handOver->message.TooLong()) {
        socket->abort();
        socket->deleteLater();
        return;
      }
      if (!handOver->message.Complete()) return;
      socket->write(&kTaken, 1);
      arrived.remove(0, used);
    }
    if (arrived.isEmpty()) return;
    if (arrived != QByteArray(1, kStillWaiting)) {
      socket->abort();
      socket->deleteLater();
      return;
    }
    handOver->taken = true;
    socket->disconnectFromServer();
    this->activated(handOver->message.Files());
  };
  connect(socket, &QLocalSocket::readyRead, this, read);
  // What arrived while the instance did not run is read first: a start that
  // still waited is answered, however long the instance was away.
  QTimer::singleShot(kHoldMilliseconds, socket, [socket, handOver, read] {
    if (socket->bytesAvailable() > 0 || socket->waitForReadyRead(0)) read();
    if (handOver->taken) return;
    socket->abort();
    socket->deleteLater();
  });
}

bool InstanceServer::Listen() {
  const QString path = InstanceSocketPath();
  if (path.isEmpty()) return false;
  // Listening with access options replaces a socket of that name: ask first
  // whether a live instance of this user answers there.
  QLocalSocket probe;
  probe.connectToServer(path);
  if (probe.waitForConnected(kConnectMilliseconds) && PeerIsThisUser(probe)) return false;
  probe.abort();
  // What is left is a socket of a process that ended without closing it, or
  // one no process of ours serves.
  QLocalServer::removeServer(path);
  return server.listen(path);
}

namespace detail {

PeerUserQuery ReplacePeerUserQuery(PeerUserQuery query) { return peerUserQuery.exchange(query); }

int ReplaceAnswerMilliseconds(int milliseconds) { return answerMilliseconds.exchange(milliseconds); }

qsizetype HandOverMessage::Add(QByteArrayView arrived) {
  qsizetype used = 0;
  while (!complete && !tooLong && used < arrived.size()) {
    const char* from = arrived.data() + used;
    const auto* end = static_cast<const char*>(std::memchr(from, '\0', static_cast<size_t>(arrived.size() - used)));
    const qsizetype length = end ? end - from : arrived.size() - used;
    received += length + (end ? 1 : 0);
    if (received > kMaxHandOverBytes) {
      tooLong = true;
      break;
    }
    name.append(from, length);
    used += length;
    if (!end) break;
    ++used;
    if (name.isEmpty()) {
      complete = true;
    } else {
      files.emplace_back(std::string(name.constData(), static_cast<size_t>(name.size())));
      name.clear();
    }
  }
  return used;
}

}  // namespace detail

}  // namespace Lumivex
