/*
 * Checks how a second launch hands its file paths to the instance already running, over a local
 * socket: the message format, the choice of the socket's folder, and the server's answers. The
 * format tests call encode and decode directly, and the folder tests steer socketPath through
 * environment variables. The server tests listen on a socket in a temporary folder and watch the
 * received and refused signals. The server works in the event loop of the test's own thread, so a
 * launch that expects an answer runs on another thread while this one processes events.
 */
#include "app/platform/single_instance.h"

#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QtEndian>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <thread>

#include "tests/app/viewer_test_support.h"

namespace quenlo::app {
namespace {

using testing::runEventsUntil;
using testing::TemporaryFolder;

const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new testing::QtApplicationEnvironment(false));

// Sets an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const QByteArray& value)
      : name_(name), had_(qEnvironmentVariableIsSet(name)), saved_(qgetenv(name)) {
    qputenv(name, value);
  }
  ~ScopedEnv() {
    if (had_) {
      qputenv(name_, saved_);
    } else {
      qunsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name has to outlive this object, as a string literal does.
  const char* name_;
  bool had_;
  QByteArray saved_;
};

// Paths travel as their bytes: UTF-8 or not, and a NUL byte too (the
// receiver refuses such a path; the message keeps it whole).
TEST(SingleInstanceMessage, RoundTripsAndWaitsForTheRest) {
  // The literal macro keeps the bytes after the embedded NUL; the QByteArray constructor from a
  // plain C string would stop there. The second path is empty and has to survive as an entry of
  // its own.
  const QList<QByteArray> paths{QByteArray("/a b/\xc3\xa9.stl"), QByteArray(), QByteArray("/x"),
                                QByteArray("/m/a\xff\xfe.stl"), QByteArrayLiteral("/m/big.ply\0/x")};
  const QByteArray message = SingleInstance::encode(paths);
  // Starts as true, so the check below passes only if decode clears it.
  bool invalid = true;
  EXPECT_EQ(SingleInstance::decode(message, &invalid), paths);
  EXPECT_FALSE(invalid);
  // Every shorter prefix is incomplete, never wrong.
  for (qsizetype n = 0; n < message.size(); ++n) {
    // No value with `invalid` false means that more bytes are needed, and this holds from the
    // empty message up to one byte short of the end.
    EXPECT_FALSE(SingleInstance::decode(message.left(n), &invalid)) << n;
    EXPECT_FALSE(invalid) << n;
  }
  // An empty list of paths is a complete message and decodes to a present but empty list, unlike
  // the missing value above.
  EXPECT_EQ(SingleInstance::decode(SingleInstance::encode({}), &invalid), QList<QByteArray>());
}

TEST(SingleInstanceMessage, RefusesBrokenMessages) {
  // Counts and lengths travel as four bytes, highest first: 1 becomes 00 00 00 01.
  auto be32 = [](quint32 v) {
    const quint32 big = qToBigEndian(v);
    return QByteArray(reinterpret_cast<const char*>(&big), 4);
  };
  struct Case {
    const char* what;
    QByteArray data;
  };
  // The second and third cases end right after the number that is out of range. They must be
  // refused on that number alone, not treated as incomplete while a path of 2147483647 bytes is
  // awaited.
  const Case cases[] = {
      {"wrong magic", QByteArray("QNL2") + be32(0)},
      {"too many paths", QByteArray("QNL1") + be32(SingleInstance::maxPaths + 1)},
      {"path longer than the cap", QByteArray("QNL1") + be32(1) + be32(0x7FFFFFFF)},
      {"bytes after the last path", SingleInstance::encode({QByteArray("/a")}) + "x"},
      {"message over the cap", QByteArray(SingleInstance::maxMessageBytes + 1, 'Q')},
  };
  for (const Case& c : cases) {
    // Starts as false here, so decode itself has to set it.
    bool invalid = false;
    EXPECT_FALSE(SingleInstance::decode(c.data, &invalid)) << c.what;
    EXPECT_TRUE(invalid) << c.what;
  }
}

TEST(SingleInstanceSocket, UsesThePrivateRuntimeFolder) {
  TemporaryFolder runtime;
  ASSERT_EQ(chmod(QFile::encodeName(runtime.path()).constData(), 0700), 0);
  ScopedEnv env("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
  EXPECT_EQ(SingleInstance::socketPath(), runtime.path() + QStringLiteral("/quenlo-instance"));
}

TEST(SingleInstanceSocket, FallsBackToAFolderOfOursAndRefusesALink) {
  TemporaryFolder tmp;
  ScopedEnv runtime("XDG_RUNTIME_DIR", "");
  ScopedEnv tmpdir("TMPDIR", QFile::encodeName(tmp.path()));
  // The user's number is part of the folder name: user 1000 gets "quenlo-1000".
  const QString folder = tmp.file(QStringLiteral("quenlo-%1").arg(getuid()));
  const std::optional<QString> path = SingleInstance::socketPath();
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, folder + QStringLiteral("/quenlo-instance"));
  struct stat info {};
  // lstat does not follow links, so this looks at the entry itself. The mask below drops the file
  // type bits and leaves the permissions.
  ASSERT_EQ(lstat(QFile::encodeName(folder).constData(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  // A folder open to others, and a link in place of the folder, are refused.
  ASSERT_EQ(chmod(QFile::encodeName(folder).constData(), 0777), 0);
  QString error;
  EXPECT_FALSE(SingleInstance::socketPath(&error));
  EXPECT_FALSE(error.isEmpty());
  // The name has to be free before the link can take it.
  ASSERT_TRUE(QDir(folder).removeRecursively());
  ASSERT_TRUE(QDir(tmp.path()).mkdir(QStringLiteral("elsewhere")));
  ASSERT_TRUE(QFile::link(tmp.file(QStringLiteral("elsewhere")), folder));
  EXPECT_FALSE(SingleInstance::socketPath());
}

class SingleInstanceServerTest : public ::testing::Test {
 protected:
  // Every call gives the same path, so the server and the launches of one test meet at one socket.
  QString socket() const { return folder_.file(QStringLiteral("quenlo-instance")); }
  // Hands over on another thread (the server answers on this one) and runs
  // events until it returns. The server here always answers or hangs up at
  // once, so the launch waits longer than its usual limit: a slow machine
  // never turns an answer into none.
  SingleInstance::HandOver handOver(const QList<QByteArray>& paths) {
    // The paths are copied into the task, as it runs on another thread.
    auto result = std::async(std::launch::async, [this, paths] {
      return SingleInstance::handOver(socket(), paths, std::chrono::minutes(1));
    });
    EXPECT_TRUE(runEventsUntil([&] {
      // A wait of zero only asks whether the result is there. Blocking here would stop the event
      // loop that the server needs in order to answer.
      return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }));
    return result.get();
  }
  TemporaryFolder folder_;
};

TEST_F(SingleInstanceServerTest, HandsOverPathsAndWindowRequests) {
  SingleInstance server(socket());
  ASSERT_TRUE(server.listen());
  QSignalSpy received(&server, &SingleInstance::received);
  EXPECT_EQ(SingleInstance::HandOver::taken, handOver({"/m/a.stl", "/m/b c\xff.obj"}));
  // A launch without files is also taken, and arrives as a signal with an empty list.
  EXPECT_EQ(SingleInstance::HandOver::taken, handOver({}));
  ASSERT_EQ(received.size(), 2);
  EXPECT_EQ(received[0][0].value<QList<QByteArray>>(), (QList<QByteArray>{"/m/a.stl", "/m/b c\xff.obj"}));
  EXPECT_EQ(received[1][0].value<QList<QByteArray>>(), QList<QByteArray>());
}

// What the instance would refuse is not sent: the launch is told at once.
// At the limits it goes through.
TEST_F(SingleInstanceServerTest, AHandOverOverTheLimitsIsNotSent) {
  SingleInstance server(socket());
  ASSERT_TRUE(server.listen());
  QSignalSpy received(&server, &SingleInstance::received);
  QSignalSpy refused(&server, &SingleInstance::refused);
  const QList<QByteArray> most(SingleInstance::maxPaths, QByteArray("/m/a.stl"));
  // Header, then per path its length and bytes: one path fills the rest.
  const QByteArray fill(SingleInstance::maxMessageBytes - 8 - 4, 'x');
  struct Case {
    const char* what;
    QList<QByteArray> paths;
    SingleInstance::HandOver result;
  };
  // The cases come in pairs, one exactly at a limit and one just past it. For the size, 4 bytes of
  // magic, 4 of count and 4 of path length plus `fill` make exactly maxMessageBytes.
  const Case cases[] = {
      {"maxPaths paths", most, SingleInstance::HandOver::taken},
      {"one path more", most + QList<QByteArray>{"/m/b.stl"}, SingleInstance::HandOver::tooLarge},
      {"maxMessageBytes", {fill}, SingleInstance::HandOver::taken},
      {"one byte more", {fill + 'x'}, SingleInstance::HandOver::tooLarge},
  };
  int taken = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(handOver(c.paths), c.result) << c.what;
    if (c.result == SingleInstance::HandOver::taken) ++taken;
  }
  // Only the accepted cases reach the server, in the order of the table, so the first signal
  // carries the many paths and the second the single long one.
  ASSERT_EQ(received.size(), taken);
  EXPECT_EQ(received[0][0].value<QList<QByteArray>>().size(), qsizetype(SingleInstance::maxPaths));
  EXPECT_EQ(received[1][0].value<QList<QByteArray>>(), QList<QByteArray>{fill});
  // The messages that were too large were stopped on the launch's side, so the server had nothing
  // to refuse.
  EXPECT_EQ(refused.size(), 0);
}

TEST_F(SingleInstanceServerTest, RefusesAPeerOfAnotherUser) {
  SingleInstance server(socket());
  // The check is turned round to reject this very user, which lets the test's own connection play
  // the foreign peer.
  server.setPeerCheck([](uid_t peer) { return peer != getuid(); });
  ASSERT_TRUE(server.listen());
  QSignalSpy received(&server, &SingleInstance::received);
  QSignalSpy refused(&server, &SingleInstance::refused);
  // The server hangs up without replying, which the launch reports differently from finding no
  // instance.
  EXPECT_EQ(handOver({"/m/a.stl"}), SingleInstance::HandOver::noAnswer);
  EXPECT_EQ(received.size(), 0);
  EXPECT_EQ(refused.size(), 1);
}

TEST_F(SingleInstanceServerTest, NobodyListeningMeansNoHandOver) {
  // Called directly on this thread, as there is no server whose events would have to run.
  EXPECT_EQ(SingleInstance::handOver(socket(), {"/m/a.stl"}),
            SingleInstance::HandOver::noInstance);
}

TEST_F(SingleInstanceServerTest, AStaleSocketIsReplacedButALiveOneIsNot) {
  // A socket file left behind by an instance that died: bound, never
  // listened on, closed without removing the file.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const QByteArray name = QFile::encodeName(socket());
  // The address was zeroed, so the copied path ends in a NUL; it has to be shorter than sun_path.
  std::memcpy(address.sun_path, name.constData(), static_cast<size_t>(name.size()));
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
  // Closing a bound socket leaves its file behind, and the test depends on that file.
  ASSERT_TRUE(QFile::exists(socket()));

  SingleInstance first(socket());
  EXPECT_TRUE(first.listen());
  SingleInstance second(socket());
  EXPECT_FALSE(second.listen());
  QSignalSpy received(&first, &SingleInstance::received);
  // The first server still answers, so the failed attempt of the second did not take its socket
  // away.
  EXPECT_EQ(SingleInstance::HandOver::taken, handOver({"/m/a.stl"}));
  EXPECT_EQ(received.size(), 1);
}

TEST_F(SingleInstanceServerTest, ABusyInstanceIsNotTakenForAGoneOne) {
  // Listening, but its event loop never runs while the launch waits.
  SingleInstance server(socket());
  ASSERT_TRUE(server.listen());
  // The call blocks the thread the server lives on. The system still queues the connection, but
  // nobody reads it, so the 300 ms run out.
  EXPECT_EQ(SingleInstance::handOver(socket(), {"/m/a.stl"}, std::chrono::milliseconds(300)),
            SingleInstance::HandOver::noAnswer);
}

TEST_F(SingleInstanceServerTest, APeerThatSendsGarbageIsDropped) {
  SingleInstance server(socket());
  ASSERT_TRUE(server.listen());
  QSignalSpy refused(&server, &SingleInstance::refused);
  // The socket is created and used on the same thread, and its blocking waits need no event loop
  // there.
  auto sent = std::async(std::launch::async, [this] {
    QLocalSocket peer;
    peer.connectToServer(socket());
    if (!peer.waitForConnected(60'000)) return false;
    // The first four bytes already differ from the magic, so the server can refuse without waiting
    // for more.
    peer.write("HTTP/1.1 200 OK\r\n");
    peer.waitForBytesWritten(60'000);
    peer.waitForDisconnected(60'000);
    // True only if the connection was made and is closed again, here by the server.
    return peer.state() == QLocalSocket::UnconnectedState;
  });
  ASSERT_TRUE(runEventsUntil([&] {
    return sent.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }));
  EXPECT_TRUE(sent.get());
  EXPECT_EQ(refused.size(), 1);
}

}  // namespace
}  // namespace quenlo::app
