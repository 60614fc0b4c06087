// One update check: fetches the feed over HTTPS, then its detached
// signature at the feed address + ".sig", verifies the signature over the
// exact feed bytes, parses the feed and compares its version with ours.
//
// Each download is one plain HTTP/1.1 GET over TLS that this class speaks
// itself, so that every byte the server sends is counted: the status line
// and headers may hold kMaxResponseHeaderBytes in all, the body its byte
// limit, and at most kMaxRedirects redirects are followed, only to https
// addresses; the socket never buffers more than the next read may take. A
// download fails after its time limit. Nothing else is downloaded and
// nothing is ever run. Lives on the GUI thread; the network work is
// asynchronous, so the event loop keeps running during a check.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

class QSslSocket;
class QTimer;

namespace quenlo::app {

// Status line and headers of one response (chunked trailers included).
inline constexpr qint64 kMaxResponseHeaderBytes = 64 * 1024;
// Redirects followed by one download.
inline constexpr int kMaxRedirects = 5;

struct UpdateCheckResult {
  enum class Kind { upToDate, available, failed };
  Kind kind = Kind::failed;
  QString latestVersion;  // the feed's version (upToDate, available)
  QUrl releasePage;  // available only
  QString message;  // failed only: one sentence for the user
};

// Why a check failed; each has its sentence (failureMessage).
enum class UpdateFailure {
  notConfigured,
  network,
  timedOut,
  tooLarge,
  insecureRedirect,
  badSignature,
  unreadableFeed,
  insecureReleasePage,
  unknownInstalledVersion,
};

QString failureMessage(UpdateFailure failure, const QString& detail = {});

class UpdateChecker final : public QObject {
  Q_OBJECT

 public:
  struct Config {
    QUrl feedUrl;  // https
    QByteArray publicKey;  // raw 32-byte Ed25519 key
    QString installedVersion;  // dotted numeric
    std::chrono::milliseconds timeout{15'000};  // per download
    // Trusted certificates and TLS settings; the system's by default.
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  };

  explicit UpdateChecker(Config config, QObject* parent = nullptr);
  ~UpdateChecker() override;

  // Starts a check unless one runs; answers whether one was started.
  bool start();
  bool isRunning() const { return running_; }

 signals:
  // Once per started check, from the event loop.
  void finished(const quenlo::app::UpdateCheckResult& result);

 private:
  using Done = void (UpdateChecker::*)(QByteArray);
  // Where the response being read stands.
  enum class Stage { head, body, chunkSize, chunkData, chunkEnd, trailers };

  void fetch(const QUrl& url, qint64 maxBytes, Done done);
  void request(const QUrl& url);
  void readAvailable();
  bool readHead();
  bool readBody();
  bool readChunked();
  // The next line (without its line break) once it is complete; fails with
  // tooLarge when it would pass `limit` bytes.
  std::optional<QByteArray> takeLine(qint64 limit);
  void responseComplete();
  void connectionEnded();
  void feedArrived(QByteArray bytes);
  void signatureArrived(QByteArray bytes);
  void fail(UpdateFailure failure, const QString& detail = {});
  void finish(UpdateCheckResult result);
  void dropConnection();
  void stopDeadline();

  Config config_;
  QPointer<QSslSocket> socket_;
  QPointer<QTimer> deadline_;
  // The download under way.
  QUrl url_;
  qint64 maxBytes_ = 0;
  Done done_ = nullptr;
  int redirects_ = 0;
  // The response under way.
  Stage stage_ = Stage::head;
  QByteArray pending_;  // read but not yet taken (at most one header line)
  qint64 headBytes_ = 0;
  int status_ = 0;
  QByteArray location_;
  std::optional<qint64> contentLength_;
  bool chunked_ = false;
  qint64 chunkLeft_ = 0;
  QByteArray received_;
  QByteArray feedBytes_;
  bool running_ = false;
};

}  // namespace quenlo::app
