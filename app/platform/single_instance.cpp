/*
 * Passes a list of file paths from one process to another over a local socket. handOver is the
 * sending side: it connects, writes what encode built and waits for the answer, without an event
 * loop. listen, accept and readFrom are the receiving side, driven by Qt's signals: accept filters
 * peers by user id, readFrom collects bytes per socket, and decode says after each read whether
 * the message is complete, broken or still growing. Both sides need the same path, which
 * socketPath works out.
 */
#include "app/platform/single_instance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>
#include <QtEndian>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quenlo::app {
namespace {

constexpr char magic[4] = {'Q', 'N', 'L', '1'};
constexpr qint64 headerBytes = 8;

// A folder only this user can use: ours, a real folder, no access for others.
bool isPrivateFolder(const QByteArray& path, QString* error) {
  // lstat looks at a link itself, where stat would follow it to its target.
  struct stat info {};
  if (lstat(path.constData(), &info) != 0) {
    if (error) *error = QStringLiteral("%1: %2").arg(QString::fromLocal8Bit(path), QString::fromLocal8Bit(std::strerror(errno)));
    return false;
  }
  if (S_ISLNK(info.st_mode) || !S_ISDIR(info.st_mode) || info.st_uid != getuid()) {
    if (error) *error = QStringLiteral("%1 is not a folder of this user").arg(QString::fromLocal8Bit(path));
    return false;
  }
  // 077 picks out the group and other bits: mode 0700 leaves 0 and passes, mode 0755 leaves 055
  // and is refused.
  if ((info.st_mode & 077) != 0) {
    if (error) *error = QStringLiteral("%1 is open to other users").arg(QString::fromLocal8Bit(path));
    return false;
  }
  return true;
}

// The user id comes from the kernel, not from anything the peer sends.
std::optional<uid_t> peerUid(QLocalSocket& socket) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (getsockopt(static_cast<int>(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED,
                 &credentials, &length) != 0 ||
      length != sizeof credentials)
    return std::nullopt;
  return credentials.uid;
}

}  // namespace

std::optional<QString> SingleInstance::socketPath(QString* error) {
  const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
  if (!runtime.isEmpty() && runtime.startsWith('/') && isPrivateFolder(runtime, nullptr))
    return QString::fromLocal8Bit(runtime) + QLatin1Char('/') + QLatin1String(socketName);

  const QByteArray folder =
      QFile::encodeName(QDir::tempPath() + QStringLiteral("/quenlo-%1").arg(getuid()));
  // EEXIST is the normal case after the first run, but it does not tell who made the folder or
  // with what mode, so isPrivateFolder has to look before the path is used.
  if (mkdir(folder.constData(), 0700) != 0 && errno != EEXIST) {
    if (error) *error = QStringLiteral("%1: %2").arg(QString::fromLocal8Bit(folder), QString::fromLocal8Bit(std::strerror(errno)));
    return std::nullopt;
  }
  if (!isPrivateFolder(folder, error)) return std::nullopt;
  return QString::fromLocal8Bit(folder) + QLatin1Char('/') + QLatin1String(socketName);
}

// One path /a becomes 14 bytes: the four of the magic, the count 1, the length 2 and the two bytes
// of the name.
QByteArray SingleInstance::encode(const QList<QByteArray>& paths) {
  QByteArray out(magic, sizeof magic);
  auto append32 = [&out](quint32 value) {
    const quint32 big = qToBigEndian(value);
    out.append(reinterpret_cast<const char*>(&big), sizeof big);
  };
  append32(static_cast<quint32>(paths.size()));
  for (const QByteArray& path : paths) {
    append32(static_cast<quint32>(path.size()));
    out.append(path);
  }
  return out;
}

std::optional<QList<QByteArray>> SingleInstance::decode(const QByteArray& data, bool* invalid) {
  *invalid = false;
  if (data.size() > maxMessageBytes) {
    *invalid = true;
    return std::nullopt;
  }
  // Only the bytes that have arrived are compared: QN may still grow into a message and goes on,
  // while QX is refused at once.
  const qint64 prefix = std::min<qint64>(data.size(), sizeof magic);
  if (std::memcmp(data.constData(), magic, static_cast<size_t>(prefix)) != 0) {
    *invalid = true;
    return std::nullopt;
  }
  if (data.size() < headerBytes) return std::nullopt;
  auto read32 = [&data](qint64 at) {
    return qFromBigEndian<quint32>(reinterpret_cast<const uchar*>(data.constData() + at));
  };
  const quint32 count = read32(4);
  if (count > maxPaths) {
    *invalid = true;
    return std::nullopt;
  }
  QList<QByteArray> paths;
  qint64 at = headerBytes;
  for (quint32 i = 0; i < count; ++i) {
    // Too few bytes for a length or a path means incomplete, not broken: readFrom keeps the buffer
    // and decodes it again from the start when more arrive.
    if (data.size() - at < 4) return std::nullopt;
    const quint32 length = read32(at);
    at += 4;
    if (length > maxMessageBytes) {
      *invalid = true;
      return std::nullopt;
    }
    if (data.size() - at < static_cast<qint64>(length)) return std::nullopt;
    paths << data.mid(at, static_cast<qsizetype>(length));
    at += length;
  }
  // Nothing may follow the last path. For the 14 bytes of /a, at goes from 8 to 12 to 14 and
  // matches; a count of 0 matches at 8 and gives an empty list, which is still a complete message.
  if (at != data.size()) {
    *invalid = true;
    return std::nullopt;
  }
  return paths;
}

SingleInstance::HandOver SingleInstance::handOver(const QString& path, const QList<QByteArray>& paths,
                                                  std::chrono::milliseconds limit) {
  // One deadline covers connecting, writing and reading, so the steps share the limit instead of
  // each having it in full.
  const QDeadlineTimer deadline(limit);
  QLocalSocket socket;
  socket.connectToServer(path);
  if (!socket.waitForConnected(static_cast<int>(deadline.remainingTime())))
    return HandOver::noInstance;
  // The instance would refuse it: say so rather than wait for no answer.
  if (paths.size() > static_cast<qsizetype>(maxPaths)) return HandOver::tooLarge;
  const QByteArray message = encode(paths);
  if (message.size() > maxMessageBytes) return HandOver::tooLarge;
  socket.write(message);
  while (socket.bytesToWrite() > 0) {
    if (deadline.hasExpired() ||
        !socket.waitForBytesWritten(static_cast<int>(deadline.remainingTime())))
      return HandOver::noAnswer;
  }
  while (socket.bytesAvailable() < 1) {
    if (deadline.hasExpired() || !socket.waitForReadyRead(static_cast<int>(deadline.remainingTime())))
      return HandOver::noAnswer;
  }
  char answer = 0;
  return socket.read(&answer, 1) == 1 && answer == 1 ? HandOver::taken : HandOver::noAnswer;
}

SingleInstance::SingleInstance(QString path, QObject* parent)
    : QObject(parent), path_(std::move(path)) {
  const uid_t self = getuid();
  peerCheck_ = [self](uid_t peer) { return peer == self; };
  server_.setSocketOptions(QLocalServer::UserAccessOption);
  server_.setMaxPendingConnections(64);
  connect(&server_, &QLocalServer::newConnection, this, &SingleInstance::accept);
}

SingleInstance::~SingleInstance() { server_.close(); }

bool SingleInstance::listen() {
  // Someone answering there is a running instance. Listening with access
  // options moves a new socket over the path, so ask before listening.
  QLocalSocket probe;
  // A running instance sees this probe as a peer without a message: decode calls zero bytes
  // incomplete, so received is not emitted.
  probe.connectToServer(path_);
  if (probe.waitForConnected(500)) return false;
  // Nobody answers: a socket left by an instance that died is replaced.
  QLocalServer::removeServer(path_);
  return server_.listen(path_);
}

void SingleInstance::accept() {
  while (QLocalSocket* socket = server_.nextPendingConnection()) {
    const std::optional<uid_t> uid = peerUid(*socket);
    if (!uid || !peerCheck_(*uid)) {
      socket->abort();
      socket->deleteLater();
      emit refused();
      continue;
    }
    // Qt reads ahead into the socket's own buffer: at most what one
    // message may hold, so a peer that sends more waits for us.
    socket->setReadBufferSize(maxMessageBytes + 1);
    // A peer that never completes its message is dropped after the limit.
    QPointer<QLocalSocket> guard(socket);
    QTimer::singleShot(handOverLimit, socket, [guard] {
      if (guard) guard->abort();
    });
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readFrom(socket); });
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    // Bytes that arrived before readyRead was connected are read here, as no further signal need
    // come for them.
    readFrom(socket);
  }
}

void SingleInstance::readFrom(QLocalSocket* socket) {
  QByteArray buffer = socket->property("quenloBuffer").toByteArray();
  // Up to one byte over the limit is taken, so decode can tell that a message is too long. A
  // buffer that is kept has passed decode and holds at most maxMessageBytes, so the count stays at
  // least 1.
  buffer.append(socket->read(maxMessageBytes + 1 - buffer.size()));
  bool invalid = false;
  const std::optional<QList<QByteArray>> paths = decode(buffer, &invalid);
  if (invalid) {
    socket->abort();
    socket->deleteLater();
    emit refused();
    return;
  }
  if (!paths) {
    socket->setProperty("quenloBuffer", buffer);
    return;
  }
  socket->setProperty("quenloBuffer", QByteArray());
  const char ok = 1;
  socket->write(&ok, 1);
  socket->flush();
  socket->disconnectFromServer();
  // Emitted after the answer is flushed, so the sending process does not wait for what the
  // receivers do with the paths.
  emit received(*paths);
}

}  // namespace quenlo::app
