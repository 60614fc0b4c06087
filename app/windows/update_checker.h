// One update check: fetches the feed over HTTPS, then its detached
// signature at the feed address + ".sig", verifies the signature over the
// exact feed bytes, parses the feed and compares its version with ours.
//
// Each download follows redirects only to https addresses, stops at its
// byte limit and fails after its time limit. Nothing else is downloaded and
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

class QNetworkAccessManager;
class QNetworkReply;

namespace quenlo::app {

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
  void fetch(const QUrl& url, qint64 maxBytes, Done done);
  void feedArrived(QByteArray bytes);
  void signatureArrived(QByteArray bytes);
  void fail(UpdateFailure failure, const QString& detail = {});
  void finish(UpdateCheckResult result);
  void dropReply();

  Config config_;
  QNetworkAccessManager* network_ = nullptr;
  QPointer<QNetworkReply> reply_;
  QByteArray received_;
  QByteArray feedBytes_;
  bool running_ = false;
};

}  // namespace quenlo::app
