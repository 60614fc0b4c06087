#include "app/windows/update_checker.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <utility>

#include "app/windows/update_feed.h"

namespace quenlo::app {

namespace {

constexpr int kMaxRedirects = 5;

QString text(const char* source) { return QCoreApplication::translate("UpdateChecker", source); }

bool isHttps(const QUrl& url) {
  return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty();
}

}  // namespace

QString failureMessage(UpdateFailure failure, const QString& detail) {
  switch (failure) {
    case UpdateFailure::notConfigured:
      return text("This copy of Quenlo has no valid update address.");
    case UpdateFailure::network:
      if (detail.isEmpty()) return text("The update server could not be reached.");
      return text("The update server could not be reached: %1").arg(detail);
    case UpdateFailure::timedOut:
      return text("The update server did not answer in time.");
    case UpdateFailure::tooLarge:
      return text("The update information is larger than expected.");
    case UpdateFailure::insecureRedirect:
      return text("The update server redirected to an address that is not secure.");
    case UpdateFailure::badSignature:
      return text("The update information does not carry a valid signature.");
    case UpdateFailure::unreadableFeed:
      return text("The update information could not be read.");
    case UpdateFailure::insecureReleasePage:
      return text("The update information names a release page that is not secure.");
    case UpdateFailure::unknownInstalledVersion:
      return text("The version of this copy of Quenlo is unknown.");
  }
  return text("The update information could not be read.");
}

UpdateChecker::UpdateChecker(Config config, QObject* parent)
    : QObject(parent), config_(std::move(config)) {}

UpdateChecker::~UpdateChecker() { dropReply(); }

bool UpdateChecker::start() {
  if (running_) return false;
  running_ = true;
  if (!isHttps(config_.feedUrl) || config_.publicKey.size() != kEd25519KeyBytes) {
    // Reported from the event loop, like every other result.
    QTimer::singleShot(0, this, [this] { fail(UpdateFailure::notConfigured); });
    return true;
  }
  if (!network_) network_ = new QNetworkAccessManager(this);
  fetch(config_.feedUrl, kMaxFeedBytes, &UpdateChecker::feedArrived);
  return true;
}

void UpdateChecker::fetch(const QUrl& url, qint64 maxBytes, Done done) {
  received_.clear();
  QNetworkRequest request(url);
  request.setSslConfiguration(config_.tls);
  // The feed address is https, so "no less safe" allows https targets only.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::NoLessSafeRedirectPolicy);
  request.setMaximumRedirectsAllowed(kMaxRedirects);
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
  // No cookies in either direction: the server learns nothing beyond the request.
  request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
  request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
  request.setHeader(QNetworkRequest::UserAgentHeader, QByteArrayLiteral("Quenlo"));
  // Two small files: plain HTTP/1.1, and no compression, so the byte limit
  // counts what the server sends and nothing is inflated.
  request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
  request.setRawHeader(QByteArrayLiteral("Accept-Encoding"), QByteArrayLiteral("identity"));

  QNetworkReply* reply = network_->get(request);
  reply_ = reply;
  // Qt buffers no more than the limit allows before we read it.
  reply->setReadBufferSize(maxBytes + 1);

  auto* deadline = new QTimer(reply);
  deadline->setSingleShot(true);
  connect(deadline, &QTimer::timeout, this, [this] { fail(UpdateFailure::timedOut); });
  deadline->start(config_.timeout);

  connect(reply, &QNetworkReply::redirected, this, [this](const QUrl& target) {
    if (!isHttps(target)) fail(UpdateFailure::insecureRedirect);
  });
  connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply, maxBytes] {
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid() && length.toLongLong() > maxBytes) fail(UpdateFailure::tooLarge);
  });
  connect(reply, &QNetworkReply::readyRead, this, [this, reply, maxBytes] {
    // Reads one byte past the limit at most, so an endless body costs nothing.
    received_ += reply->read(maxBytes + 1 - received_.size());
    if (received_.size() > maxBytes) fail(UpdateFailure::tooLarge);
  });
  connect(reply, &QNetworkReply::finished, this, [this, reply, maxBytes, done] {
    if (reply != reply_) return;
    if (reply->error() != QNetworkReply::NoError) {
      if (reply->error() == QNetworkReply::InsecureRedirectError) {
        fail(UpdateFailure::insecureRedirect);
        return;
      }
      const bool missing = reply->error() == QNetworkReply::ContentNotFoundError;
      if (missing && done == &UpdateChecker::signatureArrived) {
        fail(UpdateFailure::badSignature);
        return;
      }
      fail(UpdateFailure::network, reply->errorString());
      return;
    }
    received_ += reply->read(maxBytes + 1 - received_.size());
    if (received_.size() > maxBytes) {
      fail(UpdateFailure::tooLarge);
      return;
    }
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status != 200) {
      fail(UpdateFailure::network, QStringLiteral("HTTP %1").arg(status));
      return;
    }
    QByteArray bytes = std::exchange(received_, {});
    dropReply();
    (this->*done)(std::move(bytes));
  });
}

void UpdateChecker::feedArrived(QByteArray bytes) {
  feedBytes_ = std::move(bytes);
  const QUrl signatureUrl(config_.feedUrl.toString(QUrl::FullyEncoded) + QLatin1String(".sig"),
                          QUrl::StrictMode);
  fetch(signatureUrl, kMaxSignatureBytes, &UpdateChecker::signatureArrived);
}

void UpdateChecker::signatureArrived(QByteArray bytes) {
  const std::optional<QByteArray> signature = decodeSignature(bytes);
  if (!signature || !verifyEd25519(feedBytes_, *signature, config_.publicKey)) {
    fail(UpdateFailure::badSignature);
    return;
  }
  const UpdateFeedParse parse = parseUpdateFeed(feedBytes_);
  if (!parse.feed) {
    fail(parse.problem == UpdateFeedProblem::insecureReleasePage
             ? UpdateFailure::insecureReleasePage
             : UpdateFailure::unreadableFeed);
    return;
  }
  const auto installed = parseVersion(config_.installedVersion);
  if (!installed) {
    fail(UpdateFailure::unknownInstalledVersion);
    return;
  }
  UpdateCheckResult result;
  result.latestVersion = parse.feed->version;
  if (compareVersions(*parseVersion(parse.feed->version), *installed) > 0) {
    result.kind = UpdateCheckResult::Kind::available;
    result.releasePage = parse.feed->releasePage;
  } else {
    result.kind = UpdateCheckResult::Kind::upToDate;
  }
  finish(std::move(result));
}

void UpdateChecker::fail(UpdateFailure failure, const QString& detail) {
  UpdateCheckResult result;
  result.kind = UpdateCheckResult::Kind::failed;
  result.message = failureMessage(failure, detail);
  finish(std::move(result));
}

void UpdateChecker::finish(UpdateCheckResult result) {
  dropReply();
  feedBytes_.clear();
  received_.clear();
  running_ = false;
  emit finished(result);
}

void UpdateChecker::dropReply() {
  QNetworkReply* reply = reply_;
  reply_ = nullptr;
  if (!reply) return;
  // Disconnected first: abort() emits finished at once.
  reply->disconnect(this);
  reply->abort();
  reply->deleteLater();
}

}  // namespace quenlo::app
