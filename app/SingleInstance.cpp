#include "app/SingleInstance.h"

#include <unistd.h>

#include <QDir>
#include <QLocalSocket>
#include <QStandardPaths>
#include <memory>

namespace Lumivex {

namespace {

// Bounds for talking to a live instance: generous, since a busy machine may be
// slow to answer; a dead socket refuses at once.
constexpr int kConnectMilliseconds = 5000;
constexpr int kWriteMilliseconds = 10000;
constexpr qint64 kMaxMessageBytes = 1 << 20;

}  // namespace

QString InstanceSocketPath() {
  QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (folder.isEmpty()) folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (folder.isEmpty()) folder = QDir::tempPath();
  return QDir(folder).filePath(QStringLiteral("lumivex-%1.socket").arg(getuid()));
}

bool HandOverToRunningInstance(const QStringList& files) {
  QLocalSocket socket;
  socket.connectToServer(InstanceSocketPath());
  if (!socket.waitForConnected(kConnectMilliseconds)) return false;
  QByteArray message;
  for (const QString& file : files) message += file.toUtf8() + '\n';
  message += '\n';  // an empty line ends the activation
  socket.write(message);
  if (!socket.waitForBytesWritten(kWriteMilliseconds)) return false;
  socket.disconnectFromServer();
  if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(kWriteMilliseconds);
  return true;
}

InstanceServer::InstanceServer(Handler activated, QObject* parent) : QObject(parent), activated(std::move(activated)) {
  server.setSocketOptions(QLocalServer::UserAccessOption);
  connect(&server, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* socket = server.nextPendingConnection()) {
      auto buffer = std::make_shared<QByteArray>();
      connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      connect(socket, &QLocalSocket::readyRead, this, [this, socket, buffer] {
        *buffer += socket->readAll();
        if (buffer->size() > kMaxMessageBytes) {
          socket->abort();
          return;
        }
        // Complete once the empty line has arrived.
        if (!(buffer->startsWith('\n') || buffer->contains("\n\n"))) return;
        QStringList files;
        for (const QByteArray& line : buffer->split('\n')) {
          if (line.isEmpty()) break;
          files << QString::fromUtf8(line);
        }
        buffer->clear();
        socket->disconnectFromServer();
        this->activated(files);
      });
    }
  });
}

bool InstanceServer::Listen() {
  const QString path = InstanceSocketPath();
  // Listening with access options replaces a socket of that name: ask first
  // whether a live instance answers there.
  QLocalSocket probe;
  probe.connectToServer(path);
  if (probe.waitForConnected(kConnectMilliseconds)) return false;
  // What is left is a socket of a process that ended without closing it.
  QLocalServer::removeServer(path);
  return server.listen(path);
}

}  // namespace Lumivex
