/*
 * Runs a check as a chain of event-loop callbacks: start() fetches the feed, feedArrived() keeps
 * its bytes and fetches the signature, and signatureArrived() verifies, parses and compares
 * versions. fetch() sets up what belongs to a whole download (byte limit, deadline, redirect
 * count), while request() opens a socket and resets what belongs to one response, so a redirect
 * repeats only request(). Incoming bytes drive readAvailable(), which steps through stage_ until a
 * step can get no further. Success and failure both end in finish(), which clears the connection
 * and the timer before it emits finished().
 */
#include "app/windows/update_checker.h"

#include <QCoreApplication>
#include <QList>
#include <QSslSocket>
#include <QTimer>

#include <algorithm>
#include <utility>

#include "app/windows/update_feed.h"

namespace quenlo::app {

namespace {

QString text(const char* source) { return QCoreApplication::translate("UpdateChecker", source); }

// Applied to the configured feed address and to each redirect target once it has been resolved.
// QUrl lowercases the scheme when it parses, so "HTTPS" passes too; an address without a host does
// not.
bool isHttps(const QUrl& url) {
  return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty();
}

}  // namespace

// Only the network failure uses `detail`. The switch has no default, so a compiler can warn when a
// new enumerator lacks its sentence; the return after it serves values outside the enum.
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

UpdateChecker::~UpdateChecker() { dropConnection(); }

// True means that finished() will follow, even for a bad configuration. running_ is set before
// anything else and cleared only in finish(), so a second call in between is refused. The key is
// checked here for its length alone.
bool UpdateChecker::start() {
  if (running_) return false;
  running_ = true;
  if (!isHttps(config_.feedUrl) || config_.publicKey.size() != kEd25519KeyBytes) {
    // Reported from the event loop, like every other result.
    QTimer::singleShot(0, this, [this] { fail(UpdateFailure::notConfigured); });
    return true;
  }
  fetch(config_.feedUrl, kMaxFeedBytes, &UpdateChecker::feedArrived);
  return true;
}

// Redirects stay within the limits set here, because they go through request() and not through
// this method. A check makes two downloads, each with its own deadline: with the default of 15 s
// it can take about 30 s.
void UpdateChecker::fetch(const QUrl& url, qint64 maxBytes, Done done) {
  maxBytes_ = maxBytes;
  done_ = done;
  redirects_ = 0;
  // One time limit for the whole download, redirects included.
  stopDeadline();
  deadline_ = new QTimer(this);
  deadline_->setSingleShot(true);
  connect(deadline_, &QTimer::timeout, this, [this] { fail(UpdateFailure::timedOut); });
  deadline_->start(config_.timeout);
  request(url);
}

// Serves the first address and each redirect. The previous socket goes first, so that none of its
// signals or unread bytes can reach the state reset below; maxBytes_, done_, redirects_ and the
// deadline are left as they are.
void UpdateChecker::request(const QUrl& url) {
  dropConnection();
  url_ = url;
  stage_ = Stage::head;
  pending_.clear();
  headBytes_ = 0;
  status_ = 0;
  location_.clear();
  contentLength_.reset();
  chunked_ = false;
  chunkLeft_ = 0;
  received_.clear();

  auto* socket = new QSslSocket(this);
  socket_ = socket;
  socket->setSslConfiguration(config_.tls);
  // The socket holds no more than one read may take; the rest waits in the
  // kernel (and, beyond that, at the server).
  socket->setReadBufferSize(16 * 1024);
  // The request is written only after the TLS handshake, so its path and query are never sent in
  // the clear.
  connect(socket, &QSslSocket::encrypted, this, [this, socket] {
    QByteArray target = url_.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty()) target = "/";
    if (url_.hasQuery()) target += '?' + url_.query(QUrl::FullyEncoded).toLatin1();
    QByteArray host = url_.host(QUrl::FullyEncoded).toLatin1();
    // QUrl gives an IPv6 host without brackets, but the Host header needs them: "::1" with port
    // 8443 becomes "[::1]:8443".
    if (host.contains(':')) host = '[' + host + ']';
    if (url_.port() != -1) host += ':' + QByteArray::number(url_.port());
    // No cookies, no compression, no keep-alive: the server learns nothing
    // beyond the request, and the byte limits count what it sends.
    socket->write("GET " + target + " HTTP/1.1\r\nHost: " + host +
                  "\r\nUser-Agent: Quenlo\r\nAccept: */*\r\nAccept-Encoding: identity\r\n"
                  "Connection: close\r\n\r\n");
  });
  connect(socket, &QSslSocket::readyRead, this, &UpdateChecker::readAvailable);
  connect(socket, &QSslSocket::disconnected, this, &UpdateChecker::connectionEnded);
  connect(socket, &QSslSocket::errorOccurred, this, [this, socket](QAbstractSocket::SocketError error) {
    if (error == QAbstractSocket::RemoteHostClosedError) return;  // disconnected() decides
    fail(UpdateFailure::network, socket->errorString());
  });
  socket->connectToHostEncrypted(url.host(), static_cast<quint16>(url.port(443)));
}

// Nothing is returned both when more bytes are needed and when the check has failed; callers stop
// in either case. A read may take in more than the line, and that rest stays in pending_, which is
// why the body and chunk readers empty pending_ before they turn to the socket.
std::optional<QByteArray> UpdateChecker::takeLine(qint64 limit) {
  QSslSocket* socket = socket_;
  while (true) {
    const qsizetype end = pending_.indexOf('\n');
    if (end >= 0) {
      QByteArray line = pending_.left(end);
      pending_.remove(0, end + 1);
      if (line.endsWith('\r')) line.chop(1);
      return line;
    }
    if (pending_.size() > limit) {
      fail(UpdateFailure::tooLarge);
      return std::nullopt;
    }
    if (!socket || socket->bytesAvailable() == 0) return std::nullopt;
    // One byte past the limit at most, so an endless line costs nothing.
    pending_ += socket->read(limit + 1 - pending_.size());
  }
}

// Loops because one readyRead may bring several lines or pieces, and no further signal is promised
// for bytes already buffered. socket_ and running_ are tested on each turn, since a step can end
// the check or replace the socket.
void UpdateChecker::readAvailable() {
  while (socket_ && running_) {
    bool progressed = false;
    switch (stage_) {
      case Stage::head:
      case Stage::trailers: progressed = readHead(); break;
      case Stage::body: progressed = readBody(); break;
      case Stage::chunkSize:
      case Stage::chunkData:
      case Stage::chunkEnd: progressed = readChunked(); break;
    }
    if (!progressed) return;
  }
}

// Takes one line per call, for the head and for chunked trailers alike. True means that another
// step may follow; false means wait for bytes, or that this response is over.
bool UpdateChecker::readHead() {
  std::optional<QByteArray> line = takeLine(kMaxResponseHeaderBytes - headBytes_);
  if (!line) return false;
  // The 2 stands for the line break and is counted even if the line ended in a bare line feed.
  // Blank lines therefore add up as well, and the total needs its own check because takeLine()
  // bounds only the line's text.
  headBytes_ += line->size() + 2;
  if (headBytes_ > kMaxResponseHeaderBytes) {
    fail(UpdateFailure::tooLarge);
    return false;
  }
  if (stage_ == Stage::trailers) {
    if (line->isEmpty()) responseComplete();
    return true;
  }
  // Zero means that the status line is still to come; the range check below keeps a parsed status
  // from being zero.
  if (status_ == 0) {
    // "HTTP/1.1 200 OK"
    const QList<QByteArray> parts = line->split(' ');
    bool ok = false;
    const int status = parts.size() >= 2 && parts[0].startsWith("HTTP/1.") ? parts[1].toInt(&ok) : 0;
    if (!ok || status < 100 || status > 999) {
      fail(UpdateFailure::network, text("The server's answer is not HTTP."));
      return false;
    }
    status_ = status;
    return true;
  }
  if (!line->isEmpty()) {
    const qsizetype colon = line->indexOf(':');
    if (colon <= 0) return true;
    const QByteArray name = line->left(colon).trimmed().toLower();
    const QByteArray value = line->mid(colon + 1).trimmed();
    if (name == "content-length") {
      bool ok = false;
      const qint64 length = value.toLongLong(&ok);
      if (!ok || length < 0) {
        fail(UpdateFailure::network, text("The server's answer is not HTTP."));
        return false;
      }
      contentLength_ = length;
    } else if (name == "transfer-encoding") {
      chunked_ = value.toLower().contains("chunked");
    } else if (name == "location") {
      location_ = value;
    }
    return true;
  }
  // End of the head.
  if (status_ >= 100 && status_ < 200) {  // an interim answer; the real one follows
    // The next line is read as a status line again. headBytes_ runs on, so a series of interim
    // answers still falls under the header limit.
    status_ = 0;
    return true;
  }
  if ((status_ == 301 || status_ == 302 || status_ == 303 || status_ == 307 || status_ == 308) &&
      !location_.isEmpty()) {
    // A relative Location is resolved against the current address, so "/b/feed" keeps its scheme
    // and host. The https check has to come after this step.
    const QUrl target = url_.resolved(QUrl::fromEncoded(location_));
    if (!isHttps(target)) {
      fail(UpdateFailure::insecureRedirect);
      return false;
    }
    // With a limit of 5, the fifth redirect is followed and the sixth fails.
    if (++redirects_ > kMaxRedirects) {
      fail(UpdateFailure::network, text("Too many redirects."));
      return false;
    }
    request(target);
    return false;
  }
  // A redirect status without a Location also lands here. A 404 for the signature counts as a
  // missing signature, not as network trouble; done_ tells which download is under way.
  if (status_ != 200) {
    if (status_ == 404 && done_ == &UpdateChecker::signatureArrived) {
      fail(UpdateFailure::badSignature);
    } else {
      fail(UpdateFailure::network, QStringLiteral("HTTP %1").arg(status_));
    }
    return false;
  }
  if (contentLength_ && *contentLength_ > maxBytes_ && !chunked_) {
    fail(UpdateFailure::tooLarge);
    return false;
  }
  // Set before responseComplete(), which may start the next download and put stage_ back to head.
  // An empty body must complete here, since no byte will arrive to make readBody() do it.
  stage_ = chunked_ ? Stage::chunkSize : Stage::body;
  if (!chunked_ && contentLength_ && *contentLength_ == 0) responseComplete();
  return true;
}

bool UpdateChecker::readBody() {
  // With a stated length this is what remains: 400 of 1000 bytes received leaves 600. Without one,
  // a byte past the limit is allowed in, so that a body of exactly maxBytes_ passes and a longer
  // one is noticed.
  const qint64 wanted = contentLength_ ? *contentLength_ - received_.size() : maxBytes_ + 1 - received_.size();
  if (!pending_.isEmpty()) {
    received_ += pending_.left(wanted);
    pending_.remove(0, std::min<qsizetype>(wanted, pending_.size()));
  } else if (socket_ && socket_->bytesAvailable() > 0) {
    received_ += socket_->read(wanted);
  } else {
    return false;
  }
  if (received_.size() > maxBytes_) {
    fail(UpdateFailure::tooLarge);
    return false;
  }
  if (contentLength_ && received_.size() == *contentLength_) responseComplete();
  return true;
}

// Goes round chunkSize, chunkData and chunkEnd for each chunk. Data may arrive in pieces, so
// chunkLeft_ counts down until the chunk is whole.
bool UpdateChecker::readChunked() {
  if (stage_ == Stage::chunkData) {
    const qint64 wanted = std::min(chunkLeft_, maxBytes_ + 1 - received_.size());
    QByteArray piece;
    if (!pending_.isEmpty()) {
      piece = pending_.left(wanted);
      pending_.remove(0, piece.size());
    } else if (socket_ && socket_->bytesAvailable() > 0) {
      piece = socket_->read(wanted);
    } else {
      return false;
    }
    received_ += piece;
    chunkLeft_ -= piece.size();
    if (received_.size() > maxBytes_) {
      fail(UpdateFailure::tooLarge);
      return false;
    }
    if (chunkLeft_ == 0) stage_ = Stage::chunkEnd;
    return true;
  }
  // A chunk's size line, or the line break after its data; both are short.
  constexpr qint64 kMaxChunkLine = 1024;
  std::optional<QByteArray> line = takeLine(kMaxChunkLine);
  if (!line) return false;
  if (stage_ == Stage::chunkEnd) {
    // Anything other than a bare line break here means that the chunk's data did not match its
    // announced size.
    if (!line->isEmpty()) {
      fail(UpdateFailure::network, text("The server's answer is not HTTP."));
      return false;
    }
    stage_ = Stage::chunkSize;
    return true;
  }
  const qsizetype extension = line->indexOf(';');
  bool ok = false;
  // The size is hexadecimal and may carry an extension: "1a;x=y" gives 26.
  const qint64 size = (extension >= 0 ? line->left(extension) : *line).trimmed().toLongLong(&ok, 16);
  if (!ok || size < 0) {
    fail(UpdateFailure::network, text("The server's answer is not HTTP."));
    return false;
  }
  // Subtracting avoids the overflow that adding a huge announced size could cause. With a limit of
  // 100 and 90 bytes received, "a" (10) passes and "b" (11) fails.
  if (size > maxBytes_ - received_.size()) {
    fail(UpdateFailure::tooLarge);
    return false;
  }
  chunkLeft_ = size;
  // The last chunk is followed by trailers, counted with the headers.
  stage_ = size == 0 ? Stage::trailers : Stage::chunkData;
  return true;
}

void UpdateChecker::connectionEnded() {
  if (!running_ || !socket_) return;
  // The socket can still hold bytes when it disconnects; without this read, the tail of a body of
  // unstated length would be lost.
  readAvailable();
  if (!running_ || !socket_) return;
  // Without a length, the body ends with the connection.
  if (stage_ == Stage::body && !contentLength_) {
    responseComplete();
    return;
  }
  fail(UpdateFailure::network, text("The connection closed early."));
}

void UpdateChecker::responseComplete() {
  // The bytes are moved out and the socket and timer dropped before done_ runs, because done_ may
  // start the next download with a socket and timer of its own.
  QByteArray bytes = std::exchange(received_, {});
  dropConnection();
  stopDeadline();
  (this->*done_)(std::move(bytes));
}

void UpdateChecker::feedArrived(QByteArray bytes) {
  feedBytes_ = std::move(bytes);
  // Built from the configured address, not from url_, which a redirect may have changed.
  const QUrl signatureUrl(config_.feedUrl.toString(QUrl::FullyEncoded) + QLatin1String(".sig"),
                          QUrl::StrictMode);
  fetch(signatureUrl, kMaxSignatureBytes, &UpdateChecker::signatureArrived);
}

// The feed is parsed only after the signature has been verified over the same bytes, so unsigned
// content never reaches the parser.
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
  // The dereference relies on parseUpdateFeed() accepting only versions that parseVersion() can
  // read. An equal or older feed version counts as up to date.
  if (compareVersions(*parseVersion(parse.feed->version), *installed) > 0) {
    result.kind = UpdateCheckResult::Kind::available;
    result.releasePage = parse.feed->releasePage;
  } else {
    result.kind = UpdateCheckResult::Kind::upToDate;
  }
  finish(std::move(result));
}

// Ends the check at once, so callers return right after it and touch no more of the response.
void UpdateChecker::fail(UpdateFailure failure, const QString& detail) {
  UpdateCheckResult result;
  result.kind = UpdateCheckResult::Kind::failed;
  result.message = failureMessage(failure, detail);
  finish(std::move(result));
}

// running_ is cleared before the signal, so a slot may call start() again from within it.
void UpdateChecker::finish(UpdateCheckResult result) {
  dropConnection();
  stopDeadline();
  feedBytes_.clear();
  received_.clear();
  running_ = false;
  emit finished(result);
}

// May be called repeatedly: responseComplete() and later finish() both come here, and a cleared
// deadline_ makes the second call do nothing.
void UpdateChecker::stopDeadline() {
  QTimer* deadline = deadline_;
  deadline_ = nullptr;
  if (!deadline) return;
  // Possibly inside its own timeout signal: deleted later.
  deadline->stop();
  deadline->deleteLater();
}

// Often runs inside one of the socket's own signals, hence deleteLater(). Without the disconnect,
// abort() would call connectionEnded() for a connection dropped on purpose.
void UpdateChecker::dropConnection() {
  QSslSocket* socket = socket_;
  socket_ = nullptr;
  pending_.clear();
  if (!socket) return;
  // Disconnected first: abort() emits its signals at once.
  socket->disconnect(this);
  socket->abort();
  socket->deleteLater();
}

}  // namespace quenlo::app
