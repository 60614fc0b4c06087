// The update check against a loopback HTTPS server whose certificate the
// test makes and trusts only in the checker's own TLS settings.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QMap>
#include <QPointer>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QTimer>

#include <openssl/evp.h>
#include <sys/resource.h>

#include <chrono>
#include <memory>
#include <utility>
#include <vector>

#include "app/windows/update_checker.h"
#include "app/windows/update_controller.h"
#include "app/windows/update_feed.h"

namespace quenlo::app {
namespace {

using Kind = UpdateCheckResult::Kind;

// An Ed25519 key pair made with OpenSSL for one test.
struct SigningKey {
  // Copies of a SigningKey share one OpenSSL key, freed with the last of them. A default-made one
  // holds no key, as the fixture's does until SetUp.
  std::shared_ptr<EVP_PKEY> key;

  static SigningKey generate() {
    EVP_PKEY* raw = nullptr;
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
        EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), &EVP_PKEY_CTX_free);
    EXPECT_EQ(EVP_PKEY_keygen_init(context.get()), 1);
    // As raw is null, OpenSSL allocates the key and hands it to the caller. The shared_ptr below
    // takes it over with EVP_PKEY_free as its deleter.
    EXPECT_EQ(EVP_PKEY_keygen(context.get(), &raw), 1);
    return {std::shared_ptr<EVP_PKEY>(raw, &EVP_PKEY_free)};
  }

  QByteArray publicKey() const {
    QByteArray bytes(32, '\0');
    // Holds the buffer's size going in and the number of bytes written coming out. A raw Ed25519
    // public key is 32 bytes.
    size_t length = 32;
    EXPECT_EQ(EVP_PKEY_get_raw_public_key(
                  key.get(), reinterpret_cast<unsigned char*>(bytes.data()), &length),
              1);
    return bytes;
  }

  QByteArray sign(const QByteArray& message) const {
    // An Ed25519 signature is always 64 bytes, whatever the length of the message.
    QByteArray signature(64, '\0');
    size_t length = 64;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                     &EVP_MD_CTX_free);
    // The digest argument must be null: Ed25519 does its own hashing and takes the whole message
    // in one EVP_DigestSign call, with no update steps.
    EXPECT_EQ(EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()), 1);
    EXPECT_EQ(EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()),
                             &length, reinterpret_cast<const unsigned char*>(message.constData()),
                             static_cast<size_t>(message.size())),
              1);
    return signature;
  }
};

// What the server answers for one path.
struct Route {
  // Left at its defaults, a route answers 200 with an empty body and a Content-Length of 0.
  int status = 200;
  QByteArray body;
  QByteArray location;  // for redirects
  bool declareLength = true;  // false: no Content-Length, the body ends at close
  bool stall = false;  // hold the answer until answerHeld()
  bool chunked = false;  // the body in two chunks, then a trailer
  qsizetype extraHeaderBytes = 0;  // filler headers of about this many bytes in all
  bool endlessHeaders = false;  // header lines until the client leaves (or 1 GiB)
};

Route answer(int status, QByteArray body) {
  Route r;
  r.status = status;
  r.body = std::move(body);
  return r;
}
Route ok(QByteArray body) { return answer(200, std::move(body)); }
Route redirectTo(QByteArray location) {
  Route r = answer(302, {});
  r.location = std::move(location);
  return r;
}
// Without a declared length the client learns the size only by reading, so a size limit has to
// work on the bytes as they arrive.
Route unsized(QByteArray body) {
  Route r = ok(std::move(body));
  r.declareLength = false;
  return r;
}
// The route has no answer of its own. A test that wants one must change the route before it calls
// answerHeld(), which looks it up again.
Route stalled() {
  Route r;
  r.stall = true;
  return r;
}

// A tiny HTTPS/1.1 server on 127.0.0.1 with a certificate made by openssl.
class LoopbackServer {
 public:
  explicit LoopbackServer(const QString& folder) {
    const QString key = folder + QStringLiteral("/tls-key.pem");
    const QString cert = folder + QStringLiteral("/tls-cert.pem");
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                   "-nodes", "-days", "2", "-subj", "/CN=localhost", "-addext",
                   "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", cert});
    EXPECT_TRUE(openssl.waitForFinished(60'000));
    EXPECT_EQ(openssl.exitCode(), 0) << openssl.readAllStandardError().toStdString();
    QFile certFile(cert), keyFile(key);
    EXPECT_TRUE(certFile.open(QIODevice::ReadOnly) && keyFile.open(QIODevice::ReadOnly));
    certificate_ = QSslCertificate(&certFile, QSsl::Pem);
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificate(certificate_);
    // The algorithm has to agree with the prime256v1 key made above, since QSslKey is told the
    // type and does not look for it.
    config.setPrivateKey(QSslKey(&keyFile, QSsl::Ec, QSsl::Pem));
    // The server asks its clients for no certificate; the client's check of the server is set
    // separately, in the checker's configuration.
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    server_.setSslConfiguration(config);
    // A QSslServer puts a connection in the pending queue once its TLS handshake is done. The loop
    // takes everything queued, as one signal may find several.
    QObject::connect(&server_, &QTcpServer::pendingConnectionAvailable, [this] {
      while (QTcpSocket* socket = server_.nextPendingConnection()) serve(socket);
    });
    // No port is given, so the system picks a free one and base() reads it back. Test programs
    // running side by side do not collide.
    EXPECT_TRUE(server_.listen(QHostAddress::LocalHost));
  }

  QString base() const { return QStringLiteral("https://127.0.0.1:%1").arg(server_.serverPort()); }
  QUrl url(const QString& path) const { return QUrl(base() + path); }
  const QSslCertificate& certificate() const { return certificate_; }

  // Looked up anew for each request by the exact path in its request line, so tests can change the
  // answers between checks or while a request is held.
  QMap<QByteArray, Route> routes;
  std::vector<QByteArray> requests;  // request lines and headers, one per request
  qint64 endlessBytesSent = 0;  // header bytes written by endless answers
  bool endlessStopped = false;  // an endless answer ended (the client left)

  // Requests held by stalled routes, not answered yet.
  size_t heldCount() const { return held_.size(); }
  // Answers the held requests with their routes as they are now.
  void answerHeld() {
    // The list is emptied before the loop because respond() adds to held_ again when a route still
    // stalls, which would disturb a loop over the member itself.
    const auto held = std::exchange(held_, {});
    for (const auto& [socket, path] : held) {
      // The pointer has turned null if the client gave up meanwhile and the socket was deleted.
      if (socket) respond(socket, path);
    }
  }

 private:
  void serve(QTcpSocket* socket) {
    // A request can arrive in several pieces. The buffer keeps the unfinished rest between signals
    // and is freed with the connection's lambda.
    auto buffer = std::make_shared<QByteArray>();
    // The socket deletes itself when the connection ends, which also clears the guarded pointers
    // in held_.
    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
      *buffer += socket->readAll();
      // The blank line ends a request, since the checker's GETs carry no body. Several complete
      // requests in the buffer are answered in turn, and a partial one waits for more data.
      for (qsizetype end; (end = buffer->indexOf("\r\n\r\n")) >= 0;) {
        const QByteArray head = buffer->left(end);
        buffer->remove(0, end + 4);
        requests.push_back(head);
        // "GET /feed.json HTTP/1.1" splits into three parts and the path is the second. On a line
        // with fewer parts value() gives an empty path instead of reading past the end.
        const QList<QByteArray> line = head.left(head.indexOf("\r\n")).split(' ');
        respond(socket, line.value(1));
      }
    });
  }

  void respond(QTcpSocket* socket, const QByteArray& path) {
    const auto found = routes.constFind(path);
    // A path without a route gets a 404, so removing a route is how tests make a file disappear.
    const Route route = found == routes.cend() ? answer(404, "missing") : *found;
    if (route.stall) {
      held_.emplace_back(socket, path);
      return;
    }
    if (route.endlessHeaders) {
      sendEndlessHeaders(socket);
      return;
    }
    QByteArray response = "HTTP/1.1 " + QByteArray::number(route.status) + " X\r\n";
    if (!route.location.isEmpty()) response += "Location: " + route.location + "\r\n";
    // Each filler line is 10 + 1012 + 2 = 1024 bytes with its name and line end, so the total is
    // extraHeaderBytes rounded up to whole KiB.
    for (qsizetype filled = 0; filled < route.extraHeaderBytes; filled += 1024) {
      response += "X-Filler: " + QByteArray(1024 - 12, 'f') + "\r\n";
    }
    if (route.chunked) {
      // A body of 51 bytes goes out as chunks of 25 and 26, written in hexadecimal as 19 and 1a.
      // The body needs at least two bytes: a first half of zero would read as the closing chunk.
      const qsizetype half = route.body.size() / 2;
      response += "Transfer-Encoding: chunked\r\n\r\n";
      // The ";note=x" is a chunk extension, which HTTP/1.1 allows after the size and a reader has
      // to skip.
      response += QByteArray::number(half, 16) + ";note=x\r\n" + route.body.left(half) + "\r\n";
      response += QByteArray::number(route.body.size() - half, 16) + "\r\n" + route.body.mid(half) + "\r\n";
      // The chunk of size zero ends the body, then a trailer header and a blank line follow. A
      // reader that stops at the zero would leave these bytes unread.
      response += "0\r\nX-Trailer: done\r\n\r\n";
      socket->write(response);
      return;
    }
    if (route.declareLength) {
      response += "Content-Length: " + QByteArray::number(route.body.size()) + "\r\n";
    } else {
      response += "Connection: close\r\n";
    }
    response += "\r\n" + route.body;
    socket->write(response);
    // The close is what marks the end of this body. disconnectFromHost() first sends what is still
    // waiting to be written, so the body is not cut short.
    if (!route.declareLength) socket->disconnectFromHost();
  }

  // A status line, then 1 KiB header lines as fast as the client takes
  // them (no more than 256 KiB waits to be sent), until it leaves or 1 GiB
  // is sent.
  void sendEndlessHeaders(QTcpSocket* plain) {
    // The connections of a QSslServer are QSslSockets, so the cast holds. The type is needed for
    // encryptedBytesToWrite().
    auto* socket = static_cast<QSslSocket*>(plain);
    socket->write("HTTP/1.1 200 OK\r\n");
    // The name, the filler and the line end come to 11 + 1011 + 2 = 1024 bytes.
    const QByteArray line = "X-Endless: " + QByteArray(1024 - 13, 'e') + "\r\n";
    auto pump = [this, socket, line] {
      // Both queues count: plain bytes not yet encrypted and encrypted bytes not yet sent. Without
      // this cap the server's own backlog would grow the memory that the test measures.
      while (socket->state() == QAbstractSocket::ConnectedState &&
             socket->bytesToWrite() + socket->encryptedBytesToWrite() < 256 * 1024) {
        if (endlessBytesSent >= (qint64{1} << 30)) {
          socket->disconnectFromHost();
          return;
        }
        socket->write(line);
        // Counts bytes handed to the socket, which may run ahead of what the client has received
        // by the amount still queued.
        endlessBytesSent += line.size();
      }
    };
    // Each time encrypted data leaves the socket there is room again, and pump refills it. The
    // socket as context ends this when it is deleted.
    QObject::connect(socket, &QSslSocket::encryptedBytesWritten, socket, pump);
    QObject::connect(socket, &QTcpSocket::disconnected, socket, [this] { endlessStopped = true; });
    pump();
  }

  QSslServer server_;
  QSslCertificate certificate_;
  std::vector<std::pair<QPointer<QTcpSocket>, QByteArray>> held_;
};

// Both texts go into the JSON unescaped, so they must hold no quotes or backslashes. The newline
// at the end belongs to the signed bytes.
QByteArray feedJson(const char* version, const char* page = "https://example.org/quenlo/1.2.0") {
  return QByteArray("{\"version\": \"") + version + "\", \"releasePage\": \"" + page + "\"}\n";
}

class UpdateCheckTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // QCoreApplication keeps references to argc and argv for its whole life, so they are static
    // instead of locals of this function.
    static int argc = 1;
    static char name[] = "update_check_test";
    static char* argv[] = {name, nullptr};
    // The controller fixture inherits this function, so it can run more than once in a process
    // that may have only one application object.
    if (!QCoreApplication::instance()) app_ = new QCoreApplication(argc, argv);
  }

  void SetUp() override {
    ASSERT_TRUE(folder_.isValid());
    // Every test gets its own server, certificate and key, so no route, recorded request or
    // signature carries over.
    server_ = std::make_unique<LoopbackServer>(folder_.path());
    key_ = SigningKey::generate();
  }

  // Serves feed and its signature made with the test's key.
  void publish(const QByteArray& feed) {
    server_->routes["/feed.json"] = ok(feed);
    // The signature covers the feed's exact bytes and is served as base64 with a line end, as
    // command line tools write it.
    server_->routes["/feed.json.sig"] = ok(key_.sign(feed).toBase64() + "\n");
  }

  // The download limit of checks against a stalled route, which reach it
  // however fast the machine is.
  static constexpr std::chrono::milliseconds kStalledLimit{1500};

  // A check of this server. Its download limit is generous: the server
  // answers at once, and a slow machine must not turn that into a timeout.
  UpdateChecker::Config config(const QString& installed = QStringLiteral("1.2.0")) const {
    UpdateChecker::Config c;
    c.feedUrl = server_->url(QStringLiteral("/feed.json"));
    c.publicKey = key_.publicKey();
    c.installedVersion = installed;
    c.timeout = std::chrono::minutes(1);
    c.tls = QSslConfiguration::defaultConfiguration();
    // Replaces the system's roots with the one self-signed certificate of this server, and only in
    // this configuration. Other TLS connections of the process do not trust it.
    c.tls.setCaCertificates({server_->certificate()});
    return c;
  }

  // Runs one check to its end and returns its result, keeping the event loop going for the checker
  // and for the server, which live in the same thread.
  UpdateCheckResult check(const UpdateChecker::Config& c) {
    UpdateChecker checker(c);
    std::optional<UpdateCheckResult> result;
    QEventLoop loop;
    QObject::connect(&checker, &UpdateChecker::finished, [&](const UpdateCheckResult& r) {
      result = r;
      loop.quit();
    });
    // The result has to come later, from the event loop, even for a configuration that fails at
    // once: a quit() called inside start(), before exec(), would have no effect and the loop would
    // not end.
    EXPECT_TRUE(checker.start());
    EXPECT_FALSE(checker.start()) << "a second check starts while one runs";
    loop.exec();
    return result.value_or(UpdateCheckResult{});
  }

  static inline QCoreApplication* app_ = nullptr;
  QTemporaryDir folder_;
  std::unique_ptr<LoopbackServer> server_;
  SigningKey key_;
};

TEST_F(UpdateCheckTest, NewerVersionIsOfferedSameOrOlderIsUpToDate) {
  struct Case {
    const char* feedVersion;
    const char* installed;
    Kind kind;
  };
  // Parts compare as numbers and absent ones count as zero: 1.10 is newer than 1.9.9 because 10 >
  // 9, and 1.2 is the same version as 1.2.0.
  const Case cases[] = {
      {"1.2.1", "1.2.0", Kind::available}, {"1.10", "1.9.9", Kind::available},
      {"2", "1.99.99", Kind::available},   {"1.2.0", "1.2.0", Kind::upToDate},
      {"1.2", "1.2.0", Kind::upToDate},    {"1.1.9", "1.2.0", Kind::upToDate},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.feedVersion) + " against " + c.installed);
    publish(feedJson(c.feedVersion));
    const UpdateCheckResult result = check(config(QString::fromLatin1(c.installed)));
    EXPECT_EQ(result.kind, c.kind) << result.message.toStdString();
    EXPECT_EQ(result.latestVersion, QString::fromLatin1(c.feedVersion));
    if (c.kind == Kind::available) {
      // The page is feedJson's default argument, the same for every version here. It is passed on
      // only together with an offer.
      EXPECT_EQ(result.releasePage, QUrl("https://example.org/quenlo/1.2.0"));
    } else {
      EXPECT_TRUE(result.releasePage.isEmpty());
    }
  }
}

TEST_F(UpdateCheckTest, HttpsRedirectIsFollowedAndSignatureComesFromTheFeedAddress) {
  const QByteArray feed = feedJson("9.0");
  server_->routes["/feed.json"] = redirectTo(server_->url("/moved.json").toEncoded());
  server_->routes["/moved.json"] = ok(feed);
  // There is no route for /moved.json.sig. A checker that derived the signature's address from the
  // redirect's target would get a 404 and fail.
  server_->routes["/feed.json.sig"] = ok(key_.sign(feed).toBase64());
  const UpdateCheckResult result = check(config());
  EXPECT_EQ(result.kind, Kind::available) << result.message.toStdString();
  // Feed, redirect target and signature make three requests. The assertion also guards the access
  // to the last but one below.
  ASSERT_GE(server_->requests.size(), 3u);
  EXPECT_TRUE(server_->requests.end()[-2].startsWith("GET /moved.json HTTP/1.1"));
  EXPECT_TRUE(server_->requests.back().startsWith("GET /feed.json.sig HTTP/1.1"));
}

TEST_F(UpdateCheckTest, EveryBadAnswerFailsWithNothingOffered) {
  const QByteArray feed = feedJson("9.0");
  const QByteArray signature = key_.sign(feed);
  const SigningKey otherKey = SigningKey::generate();
  QByteArray altered = feed;
  // The altered feed is still well formed and names a newer version, so nothing but the signature
  // gives it away.
  altered.replace("9.0", "9.1");
  QByteArray flipped = signature;
  // One changed bit leaves the length and the base64 text valid, so the failure has to come from
  // the verification itself.
  flipped[10] = static_cast<char>(flipped[10] ^ 1);

  struct Case {
    const char* name;
    Route feedRoute;
    Route signatureRoute;
    QString expected;
  };
  const QString badSignature = failureMessage(UpdateFailure::badSignature);
  // The signature lengths of 63 and 65 bytes lie just either side of the right 64, and the
  // oversized bodies are one byte past their limits. A signature that cannot be fetched counts as
  // a bad one, not as a network error. The server error leaves its message open, so only the
  // failure is checked there.
  const std::vector<Case> cases = {
      {"signed with another key", ok(feed), ok(otherKey.sign(feed).toBase64()), badSignature},
      {"altered feed", ok(altered), ok(signature.toBase64()), badSignature},
      {"altered signature", ok(feed), ok(flipped.toBase64()), badSignature},
      {"short signature", ok(feed), ok(signature.left(63).toBase64()), badSignature},
      {"long signature", ok(feed), ok((signature + 'x').toBase64()), badSignature},
      {"signature not base64", ok(feed), ok("not a signature!"), badSignature},
      {"missing signature", ok(feed), answer(404, "no"), badSignature},
      {"empty signature", ok(feed), ok(""), badSignature},
      {"oversized feed, declared",
       ok(QByteArray(kMaxFeedBytes + 1, ' ')),
       ok(signature.toBase64()),
       failureMessage(UpdateFailure::tooLarge)},
      {"oversized feed, undeclared",
       unsized(QByteArray(kMaxFeedBytes + 1, ' ')),
       ok(signature.toBase64()),
       failureMessage(UpdateFailure::tooLarge)},
      {"oversized signature",
       ok(feed),
       ok(QByteArray(kMaxSignatureBytes + 1, 'A')),
       failureMessage(UpdateFailure::tooLarge)},
      {"http redirect",
       redirectTo(server_->url("/feed.json").toEncoded().replace("https:", "http:")),
       ok(signature.toBase64()),
       failureMessage(UpdateFailure::insecureRedirect)},
      {"stalled server", stalled(), ok(signature.toBase64()),
       failureMessage(UpdateFailure::timedOut)},
      {"stalled signature", ok(feed), stalled(),
       failureMessage(UpdateFailure::timedOut)},
      {"server error", answer(500, feed), ok(signature.toBase64()), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_->routes["/feed.json"] = c.feedRoute;
    server_->routes["/feed.json.sig"] = c.signatureRoute;
    // The installed version is far below the feed's 9.0, so any answer let through by mistake
    // would show up as an offer.
    UpdateChecker::Config checked = config("1.0");
    // Only the stalled cases run into the limit, so only they get the short one; the others keep
    // the generous minute.
    if (c.feedRoute.stall || c.signatureRoute.stall) checked.timeout = kStalledLimit;
    const UpdateCheckResult result = check(checked);
    EXPECT_EQ(result.kind, Kind::failed);
    EXPECT_TRUE(result.releasePage.isEmpty());
    if (!c.expected.isEmpty()) {
      EXPECT_EQ(result.message, c.expected);
    }
  }
}

TEST_F(UpdateCheckTest, SignedButUnacceptableFeedsFail) {
  struct Case {
    QByteArray feed;
    UpdateFailure failure;
  };
  // Each of these feeds gets a valid signature from publish(), so the rejection must come from
  // reading the content. An https address without a host is unreadable, while a complete address
  // with another scheme is insecure.
  const Case cases[] = {
      {feedJson("1.2.x"), UpdateFailure::unreadableFeed},
      {feedJson("v2.0"), UpdateFailure::unreadableFeed},
      {feedJson("2..0"), UpdateFailure::unreadableFeed},
      {feedJson("2.0."), UpdateFailure::unreadableFeed},
      {feedJson(""), UpdateFailure::unreadableFeed},
      {"{\"version\": 2, \"releasePage\": \"https://example.org\"}", UpdateFailure::unreadableFeed},
      {"[\"2.0\"]", UpdateFailure::unreadableFeed},
      {"{\"version\": \"2.0\"", UpdateFailure::unreadableFeed},
      {"{\"version\": \"2.0\"}", UpdateFailure::unreadableFeed},
      {feedJson("2.0", "http://example.org/quenlo"), UpdateFailure::insecureReleasePage},
      {feedJson("2.0", "file:///etc/passwd"), UpdateFailure::insecureReleasePage},
      {feedJson("2.0", "javascript:alert(1)"), UpdateFailure::insecureReleasePage},
      {feedJson("2.0", "https://"), UpdateFailure::unreadableFeed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.feed.toStdString());
    publish(c.feed);
    const UpdateCheckResult result = check(config("1.0"));
    EXPECT_EQ(result.kind, Kind::failed);
    EXPECT_EQ(result.message, failureMessage(c.failure));
    EXPECT_TRUE(result.releasePage.isEmpty());
  }
}

// Every byte of the answer counts: the head may hold 64 KiB in all, and a
// server that sends header lines without end is left at that point, with
// the process's memory barely touched.
TEST_F(UpdateCheckTest, EndlessHeadersFailWithinTheHeaderLimit) {
  publish(feedJson("9.0"));
  Route endless;
  endless.endlessHeaders = true;
  // Replaces only the feed's route; the valid signature stays, so the header limit is the one
  // reason left to fail.
  server_->routes["/feed.json"] = endless;
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  const UpdateCheckResult result = check(config("1.0"));
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  EXPECT_EQ(result.kind, Kind::failed);
  EXPECT_EQ(result.message, failureMessage(UpdateFailure::tooLarge));
  // More than the limit was written, so the check ended on the header's size and not on an earlier
  // error.
  EXPECT_GT(server_->endlessBytesSent, kMaxResponseHeaderBytes);
  // On Linux ru_maxrss is the peak in KiB, so the bound is 100 MiB. It covers the server too,
  // which runs in this process and queues about 256 KiB at most.
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 100 * 1024) << "peak resident KiB grew";
  // The server's answer ends because the checker left (it would stop by
  // itself at 1 GiB).
  while (!server_->endlessStopped) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

TEST_F(UpdateCheckTest, HeadsUpToTheLimitChunkedBodiesAndRedirectChainsAreRead) {
  const QByteArray feed = feedJson("9.0");
  const QByteArray signature = key_.sign(feed).toBase64();
  Route longHead = ok(feed);
  // The 2 KiB left over hold the status line and the Content-Length header, so the whole head
  // stays below the limit.
  longHead.extraHeaderBytes = kMaxResponseHeaderBytes - 2 * 1024;
  Route tooLongHead = ok(feed);
  // The filler alone already reaches the limit, and the status line pushes the head past it.
  tooLongHead.extraHeaderBytes = kMaxResponseHeaderBytes;
  Route chunked = ok(feed);
  chunked.chunked = true;
  Route chunkedSignature = ok(signature);
  chunkedSignature.chunked = true;
  struct Case {
    const char* name;
    Route feedRoute;
    Route signatureRoute;
    int redirects;  // hops before /feed.json answers
    QString expected;  // empty: the newer version is offered
  };
  const std::vector<Case> cases = {
      {"head just under the limit", longHead, ok(signature), 0, {}},
      {"head over the limit", tooLongHead, ok(signature), 0, failureMessage(UpdateFailure::tooLarge)},
      {"chunked with a trailer", chunked, chunkedSignature, 0, {}},
      {"most redirects", ok(feed), ok(signature), kMaxRedirects, {}},
      {"one redirect too many", ok(feed), ok(signature), kMaxRedirects + 1,
       failureMessage(UpdateFailure::network, QStringLiteral("Too many redirects."))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Hops left from an earlier case would otherwise still redirect or answer.
    server_->routes.clear();
    // /feed.json, /hop1, ... /hopN: each redirects to the next (the first
    // with an absolute address, the others relative), the last answers.
    const auto path = [](int hop) { return hop == 0 ? QByteArray("/feed.json") : "/hop" + QByteArray::number(hop); };
    // With two redirects, /feed.json points to the full address of /hop1, /hop1 points to /hop2,
    // and /hop2 answers with the feed. With none the loop does nothing and /feed.json answers
    // itself.
    for (int hop = 0; hop < c.redirects; ++hop) {
      server_->routes[path(hop)] =
          redirectTo(hop == 0 ? server_->url(QString::fromLatin1(path(1))).toEncoded() : path(hop + 1));
    }
    server_->routes[path(c.redirects)] = c.feedRoute;
    // The signature stays beside the first address however long the chain is.
    server_->routes["/feed.json.sig"] = c.signatureRoute;
    const UpdateCheckResult result = check(config("1.0"));
    if (c.expected.isEmpty()) {
      EXPECT_EQ(result.kind, Kind::available) << result.message.toStdString();
    } else {
      EXPECT_EQ(result.kind, Kind::failed);
      EXPECT_EQ(result.message, c.expected);
    }
  }
}

TEST_F(UpdateCheckTest, UntrustedCertificateFails) {
  publish(feedJson("9.0"));
  UpdateChecker::Config c = config("1.0");
  c.tls = QSslConfiguration::defaultConfiguration();  // the system's roots only
  const UpdateCheckResult result = check(c);
  EXPECT_EQ(result.kind, Kind::failed);
  // The handshake fails before the client sends any HTTP, so the server never records a request,
  // although a valid newer feed was published.
  EXPECT_EQ(server_->requests.size(), 0u);
}

TEST_F(UpdateCheckTest, ConfigurationWithoutHttpsOrKeyFailsWithoutTraffic) {
  publish(feedJson("9.0"));
  UpdateChecker::Config plain = config("1.0");
  plain.feedUrl.setScheme(QStringLiteral("http"));
  UpdateChecker::Config keyless = config("1.0");
  // Leaves 31 bytes where an Ed25519 key has 32.
  keyless.publicKey.chop(1);
  for (const UpdateChecker::Config& c : {plain, keyless}) {
    const UpdateCheckResult result = check(c);
    EXPECT_EQ(result.kind, Kind::failed);
    EXPECT_EQ(result.message, failureMessage(UpdateFailure::notConfigured));
  }
  // Checked once after both configurations, so neither of them may have sent a request.
  EXPECT_EQ(server_->requests.size(), 0u);
}

// The key pair and the signature made with the openssl command line, as the
// README shows, are accepted.
TEST_F(UpdateCheckTest, CommandLineKeyAndSignatureVerify) {
  const QString dir = folder_.path();
  const QByteArray feed = feedJson("3.0");
  QFile feedFile(dir + "/feed.json");
  ASSERT_TRUE(feedFile.open(QIODevice::WriteOnly));
  feedFile.write(feed);
  // Closing writes out buffered data, so that openssl signs the complete file.
  feedFile.close();
  // The DER form of an Ed25519 public key ends with the 32 raw key bytes, which tail cuts out.
  // With -rawin openssl signs the message itself instead of a digest computed beforehand.
  const QString script = QStringLiteral(
      "set -e; cd '%1';"
      "openssl genpkey -algorithm ed25519 -out update-signing-key.pem;"
      "openssl pkey -in update-signing-key.pem -pubout -outform DER | tail -c 32 | base64 > "
      "public.txt;"
      "openssl pkeyutl -sign -rawin -inkey update-signing-key.pem -in feed.json | base64 -w0 > "
      "feed.json.sig")
                             .arg(dir);
  QProcess shell;
  shell.start(QStringLiteral("sh"), {QStringLiteral("-c"), script});
  ASSERT_TRUE(shell.waitForFinished(60'000));
  ASSERT_EQ(shell.exitCode(), 0) << shell.readAllStandardError().toStdString();
  QFile publicFile(dir + "/public.txt"), signatureFile(dir + "/feed.json.sig");
  ASSERT_TRUE(publicFile.open(QIODevice::ReadOnly) && signatureFile.open(QIODevice::ReadOnly));
  // The base64 tool ends its output with a newline, which is trimmed here. The signature's text
  // goes to its decoder as it was read.
  const auto publicKey = decodePublicKey(QString::fromLatin1(publicFile.readAll()).trimmed());
  ASSERT_TRUE(publicKey);
  const QByteArray signatureText = signatureFile.readAll();
  const auto signature = decodeSignature(signatureText);
  ASSERT_TRUE(signature);
  EXPECT_TRUE(verifyEd25519(feed, *signature, *publicKey));

  server_->routes["/feed.json"] = ok(feed);
  server_->routes["/feed.json.sig"] = ok(signatureText);
  UpdateChecker::Config c = config("1.0");
  // The server now serves a signature made by the shell's key, so the fixture's own public key
  // would reject it.
  c.publicKey = *publicKey;
  EXPECT_EQ(check(c).kind, Kind::available);
}

TEST(UpdateFeed, VersionsParseAndCompare) {
  EXPECT_EQ(parseVersion(u"1.2.10"), (std::vector<quint64>{1, 2, 10}));
  EXPECT_EQ(parseVersion(u"007"), (std::vector<quint64>{7}));
  // Eighteen digits are the most one part may have. The nineteen-digit number below would still
  // fit a quint64 but is refused, so a parsed part cannot overflow.
  EXPECT_EQ(parseVersion(u"999999999999999999"), (std::vector<quint64>{999999999999999999ull}));
  // Besides misplaced dots, spaces and signs, the list holds Arabic-Indic digits: Unicode counts
  // them as digits, but only 0 to 9 are accepted.
  for (const char16_t* bad : {u"", u".", u"1.", u".1", u"1..2", u" 1", u"1 ", u"1.2-beta",
                              u"١.٢", u"1000000000000000000", u"+1"}) {
    EXPECT_FALSE(parseVersion(bad)) << QString::fromUtf16(bad).toStdString();
  }
  EXPECT_LT(compareVersions({1, 9}, {1, 10}), 0);
  // Missing parts count as zero, so trailing zeros make no difference, while the trailing 1 in the
  // next line does.
  EXPECT_EQ(compareVersions({1, 2}, {1, 2, 0, 0}), 0);
  EXPECT_GT(compareVersions({1, 2, 0, 1}, {1, 2}), 0);
}

TEST(UpdateFeed, KeyAndSignatureTextsMustBeExact) {
  const QByteArray key(32, '\x11');
  EXPECT_EQ(decodePublicKey(QString::fromLatin1(key.toBase64())), key);
  EXPECT_FALSE(decodePublicKey(QString::fromLatin1(key.left(31).toBase64())));
  // The base64 of 32 bytes is 44 characters with one "=" at the end, which is the character taken
  // off here.
  EXPECT_FALSE(decodePublicKey(QString::fromLatin1(key.toBase64()).chopped(1)));  // no padding
  const QByteArray signature(64, '\x22');
  // White space around a signature is accepted, because a served file may end with a line break.
  EXPECT_EQ(decodeSignature(" " + signature.toBase64() + "\r\n"), signature);
  // Bytes of 0x22 encode to the same letters in both alphabets, so it is the added "-" that makes
  // this text invalid.
  EXPECT_FALSE(decodeSignature(signature.toBase64(QByteArray::Base64UrlEncoding) + "-"));
  // A lenient decoder would skip the "*" and still arrive at the right 64 bytes, so this needs a
  // strict one.
  EXPECT_FALSE(decodeSignature(signature.toBase64().insert(10, '*')));
}

// Controller tests: settings in a temporary file, a recording prompter and
// an injected clock.
struct RecordingPrompter final : UpdatePrompter {
  // One line for each dialog, its kind first and then its arguments. Tests compare the whole list,
  // so an extra, missing or reordered dialog fails them.
  std::vector<QString> calls;
  bool acceptOffer = false;
  void showUpToDate(const QString& v) override { calls.push_back("upToDate " + v); }
  bool offerUpdate(const QString& latest, const QString& installed) override {
    calls.push_back("offer " + latest + " " + installed);
    return acceptOffer;
  }
  void showFailure(const QString& message) override { calls.push_back("failed " + message); }
};

class UpdateControllerTest : public UpdateCheckTest {
 protected:
  void SetUp() override {
    // Must come first, because config() below reads the server's address and certificate and the
    // key's public half.
    UpdateCheckTest::SetUp();
    store_ = std::make_unique<QSettings>(folder_.path() + "/settings.ini", QSettings::IniFormat);
    now_ = QDateTime(QDate(2026, 3, 1), QTime(9, 0), Qt::UTC);
    UpdateController::Parts parts;
    parts.checker = config("1.2.0");
    parts.store = store_.get();
    auto prompter = std::make_unique<RecordingPrompter>();
    // The controller takes ownership of the prompter, so this plain pointer is valid only as long
    // as controller_ lives.
    prompter_ = prompter.get();
    parts.prompter = std::move(prompter);
    parts.openUrl = [this](const QUrl& url) { opened_.push_back(url); };
    // Time moves only when a test changes now_, so a day can pass without waiting.
    parts.clock = [this] { return now_; };
    controller_ = std::make_unique<UpdateController>(std::move(parts));
  }

  // Waits for the running check's end (its two downloads' limits at most).
  void waitForCheck() {
    // The spy exists before the check's state is asked, and no events run in between, so the
    // signal cannot be missed. If no check is running the function returns at once.
    QSignalSpy spy(controller_.get(), &UpdateController::checkFinished);
    if (controller_->isChecking()) {
      // Two downloads of up to one minute each fit well within these 180 seconds.
      ASSERT_TRUE(spy.wait(180'000));
    }
  }

  std::unique_ptr<QSettings> store_;
  QDateTime now_;
  RecordingPrompter* prompter_ = nullptr;
  std::vector<QUrl> opened_;
  // Declared last and so destroyed first, while the store, the clock's value and the list of
  // opened pages that it refers to still exist.
  std::unique_ptr<UpdateController> controller_;
};

TEST_F(UpdateControllerTest, ManualChecksAlwaysEndInADialogAndOpenThePageOnlyWhenChosen) {
  publish(feedJson("1.2.0"));
  controller_->checkForUpdates();
  waitForCheck();
  publish(feedJson("1.3.0"));
  controller_->checkForUpdates();
  waitForCheck();
  prompter_->acceptOffer = true;
  controller_->checkForUpdates();
  waitForCheck();
  // The signature now gets a 404, which is reported as a bad signature.
  server_->routes.remove("/feed.json.sig");
  controller_->checkForUpdates();
  waitForCheck();
  EXPECT_EQ(prompter_->calls,
            (std::vector<QString>{"upToDate 1.2.0", "offer 1.3.0 1.2.0", "offer 1.3.0 1.2.0",
                                  "failed " + failureMessage(UpdateFailure::badSignature)}));
  // The newer version was offered twice, but only the second offer was accepted, so one page was
  // opened.
  EXPECT_EQ(opened_, (std::vector<QUrl>{QUrl("https://example.org/quenlo/1.2.0")}));
  EXPECT_FALSE(store_->contains(UpdateController::lastCheckKey)) << "manual checks are not daily";
}

TEST_F(UpdateControllerTest, AutomaticChecksAreOffFirstThenAtMostDailyAndSpeakOnlyForNews) {
  publish(feedJson("1.2.0"));
  EXPECT_FALSE(controller_->automaticallyChecksForUpdates());
  EXPECT_FALSE(controller_->checkIfDue());
  EXPECT_EQ(server_->requests.size(), 0u);

  controller_->setAutomaticallyChecksForUpdates(true);
  // Read through a QSettings object of its own, so the choice has to be in the store and not just
  // in the controller.
  EXPECT_TRUE(QSettings(store_->fileName(), QSettings::IniFormat)
                  .value(UpdateController::automaticChecksKey)
                  .toBool());
  ASSERT_TRUE(controller_->checkIfDue());
  waitForCheck();
  // One check is two requests, the feed and then its signature.
  ASSERT_EQ(server_->requests.size(), 2u);
  EXPECT_TRUE(server_->requests[0].startsWith("GET /feed.json HTTP/1.1\r\n"));
  EXPECT_TRUE(server_->requests[1].startsWith("GET /feed.json.sig HTTP/1.1\r\n"));
  for (const QByteArray& request : server_->requests) {
    EXPECT_FALSE(request.toLower().contains("cookie")) << request.toStdString();
    // With the identity encoding asked for, the body should arrive uncompressed, as the very bytes
    // that were signed.
    EXPECT_TRUE(request.toLower().contains("accept-encoding: identity")) << request.toStdString();
  }
  EXPECT_TRUE(prompter_->calls.empty()) << "an automatic check that finds nothing stays silent";

  now_ = now_.addSecs(23 * 3600 + 59 * 60);
  EXPECT_FALSE(controller_->checkIfDue());
  // The earlier step was 86,340 seconds; these 60 make it exactly 86,400, a full day. A check is
  // due at that moment, not only after it.
  now_ = now_.addSecs(60);
  publish(feedJson("1.4"));
  ASSERT_TRUE(controller_->checkIfDue());
  waitForCheck();
  // The call one minute too early added no request, so there are two for each of the two checks.
  EXPECT_EQ(server_->requests.size(), 4u);
  EXPECT_EQ(prompter_->calls, (std::vector<QString>{"offer 1.4 1.2.0"}));

  // A failure is silent too, and still counts as the day's check.
  now_ = now_.addDays(1);
  server_->routes.remove("/feed.json");
  ASSERT_TRUE(controller_->checkIfDue());
  waitForCheck();
  EXPECT_EQ(prompter_->calls.size(), 1u);
  // The clock has not moved since the failed check, so its time must have been stored as well.
  EXPECT_FALSE(controller_->checkIfDue());

  // A last check in the future (the clock was set back) does not block checks.
  store_->setValue(UpdateController::lastCheckKey, now_.addDays(30).toString(Qt::ISODate));
  EXPECT_TRUE(controller_->checkIfDue());
  // Lets this check finish, so that the refusal below is not due to one still running.
  waitForCheck();

  controller_->setAutomaticallyChecksForUpdates(false);
  // Five days later a check would be long overdue, so only the switched-off setting can hold it
  // back.
  now_ = now_.addDays(5);
  EXPECT_FALSE(controller_->checkIfDue());
}

TEST_F(UpdateControllerTest, EventLoopRunsWhileTheServerHoldsTheAnswer) {
  publish(feedJson("1.3"));
  server_->routes["/feed.json"].stall = true;
  controller_->checkForUpdates();
  int ticks = 0;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
  // Fires about every millisecond, so the count of ticks shows whether the event loop keeps
  // turning during the check.
  ticker.start(1);
  // The request reaches the server, which holds it, while timers keep firing.
  while (controller_->isChecking() && (server_->heldCount() == 0 || ticks < 20))
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  // The loop above also ends if the check stops early, so these two lines make sure it ended with
  // the request held and the check still running.
  EXPECT_EQ(server_->heldCount(), 1u);
  EXPECT_TRUE(controller_->isChecking());
  EXPECT_TRUE(prompter_->calls.empty());
  // Must precede answerHeld(), which reads the route again: with stall still set the request would
  // go straight back to the held list.
  server_->routes["/feed.json"].stall = false;
  server_->answerHeld();
  waitForCheck();
  EXPECT_EQ(prompter_->calls, (std::vector<QString>{"offer 1.3 1.2.0"}));
}

TEST(UpdateControllerConfig, KeyIsReadFirstAndBothMustBeSet) {
  struct Case {
    QString key, feed;
    bool configured;
    std::vector<QString> reads;
  };
  const Case cases[] = {
      {"", "https://x/feed.json", false, {"updatePublicKey"}},
      {"AAAA", "", false, {"updatePublicKey", "updateFeed"}},
      {"AAAA", "https://x/feed.json", true, {"updatePublicKey", "updateFeed"}},
  };
  for (const Case& c : cases) {
    std::vector<QString> reads;
    const bool configured = UpdateController::isConfigured([&](const QString& name) {
      // Each name is recorded before it is answered, so the list shows the order of the lookups
      // and whether the second one took place at all.
      reads.push_back(name);
      return name == "updatePublicKey" ? c.key : c.feed;
    });
    EXPECT_EQ(configured, c.configured);
    EXPECT_EQ(reads, c.reads);
  }
}

}  // namespace
}  // namespace quenlo::app
