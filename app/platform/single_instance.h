// One running Quenlo per user.
//
// The first instance listens on a local socket that only its user may
// reach; a later launch connects, hands over its files as absolute paths
// and exits. A hand-over with no paths asks the running instance for a
// window.
//
// The socket lives in $XDG_RUNTIME_DIR, else in a folder of ours with mode
// 0700 in the temporary folder, refused when it is not ours or is a link.
// The server checks every peer's user id (SO_PEERCRED) and drops peers of
// another user. A message is "QNL1", a 32-bit big-endian path count, then
// per path a 32-bit big-endian byte length and the path's bytes as the file
// system names it (UTF-8 or not; a NUL byte is passed on for the receiver
// to refuse); at most maxMessageBytes in all and maxPaths paths. A peer's
// unread bytes are buffered up to maxMessageBytes, and a peer that has not
// sent its whole message within handOverLimit is dropped, so one
// connection never costs more than that. The server answers a complete
// message with one byte 1.
#pragma once

#include <QByteArray>
#include <QList>
#include <QLocalServer>
#include <QObject>
#include <QString>

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>

class QLocalSocket;

namespace quenlo::app {

class SingleInstance final : public QObject {
  Q_OBJECT

 public:
  static constexpr qint64 maxMessageBytes = 4 * 1024 * 1024;
  static constexpr quint32 maxPaths = 10'000;
  static constexpr std::chrono::milliseconds handOverLimit{3000};
  static constexpr const char* socketName = "quenlo-instance";

  // Answers whether a peer of this user id may hand over files.
  using PeerCheck = std::function<bool(uid_t peer)>;

  // The socket path; nothing (and `error` set) when no safe folder exists.
  static std::optional<QString> socketPath(QString* error = nullptr);

  // The message for `paths`; encode(decode(m)) round-trips.
  static QByteArray encode(const QList<QByteArray>& paths);
  // The paths of a complete message; nothing while incomplete; `invalid`
  // set for a message that breaks the format or its limits.
  static std::optional<QList<QByteArray>> decode(const QByteArray& data, bool* invalid);

  enum class HandOver {
    taken,       // the running instance confirmed the message
    noInstance,  // nobody listens at the path
    noAnswer,    // an instance took the connection but did not confirm in time
    tooLarge,    // more than maxPaths paths or maxMessageBytes: nothing sent
  };

  // Hands the paths to a running instance at `path`.
  static HandOver handOver(const QString& path, const QList<QByteArray>& paths,
                           std::chrono::milliseconds limit = handOverLimit);

  explicit SingleInstance(QString path, QObject* parent = nullptr);
  ~SingleInstance() override;

  // Listens with user-only access, replacing a stale socket; false when
  // another instance answers there or listening fails.
  bool listen();
  bool isListening() const { return server_.isListening(); }
  const QString& path() const { return path_; }

  // Same user only by default.
  void setPeerCheck(PeerCheck check) { peerCheck_ = std::move(check); }

 signals:
  // Paths handed over by another launch; empty asks for a window.
  void received(const QList<QByteArray>& paths);
  // A peer was refused (another user, or a broken message).
  void refused();

 private:
  void accept();
  void readFrom(QLocalSocket* socket);

  QString path_;
  QLocalServer server_;
  PeerCheck peerCheck_;
};

}  // namespace quenlo::app
