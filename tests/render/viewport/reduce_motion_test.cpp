// The desktop's reduce-motion wish as read from the settings portal: a fake
// portal on its own connection to the session bus answers as real ones do,
// and the provider is read each time it is asked. The session bus is the
// test program's own, so the fake's name is never taken by another test
// program running beside it, and no other program hears the fake.
#include "render/viewport/reduce_motion.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "tests/private_session_bus.h"

extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace quenlo::render {
namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");

enum class Answer {
  readOne,     // a current portal: ReadOne gives the value
  readOnly,    // an older portal: no ReadOne, Read gives the value wrapped twice
  unknownKey,  // both fail: the desktop has no such key
  notABool,    // a value of the wrong type
};

// The portal's Settings interface; answers from the D-Bus thread.
class FakePortal final : public QDBusVirtualObject {
 public:
  std::atomic<Answer> answer{Answer::readOne};
  std::atomic<bool> animations{true};
  std::atomic<int> asked{0};

  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.interface() != QStringLiteral("org.freedesktop.portal.Settings")) return false;
    ++asked;
    const QList<QVariant> args = message.arguments();
    const bool ourKey = args.size() == 2 && args[0].toString() == "org.gnome.desktop.interface" &&
                        args[1].toString() == "enable-animations";
    const QVariant value = answer == Answer::notABool ? QVariant(QStringLiteral("yes"))
                                                      : QVariant(bool(animations));
    const QString member = message.member();
    if (!ourKey || answer == Answer::unknownKey) {
      connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                                               QStringLiteral("Requested setting not found")));
    } else if (member == QStringLiteral("ReadOne") && answer != Answer::readOnly) {
      connection.send(message.createReply(QVariant::fromValue(QDBusVariant(value))));
    } else if (member == QStringLiteral("Read")) {
      connection.send(
          message.createReply(QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusVariant(value))))));
    } else {
      connection.send(message.createErrorReply(QDBusError::UnknownMethod, QStringLiteral("No such method")));
    }
    return true;
  }
  QString introspect(const QString&) const override { return {}; }
};

class ReduceMotionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "reduce-motion-test";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
    sessionBus_ = new test::PrivateSessionBus;
    sessionBus_->becomeTheSessionBus();
  }
  static void TearDownTestSuite() {
    delete sessionBus_;
    sessionBus_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(sessionBus_->isRunning()) << "dbus-daemon did not start";
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected());
    thread_.start();
    portal_.moveToThread(&thread_);
    bus_ = std::make_unique<QDBusConnection>(
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-portal")));
    ASSERT_TRUE(bus_->isConnected());
    ASSERT_TRUE(bus_->registerVirtualObject(portalPath, &portal_));
    ASSERT_TRUE(bus_->registerService(portalService));
  }
  void TearDown() override {
    if (bus_) {
      bus_->unregisterService(portalService);
      bus_->unregisterObject(portalPath);
      bus_.reset();
      QDBusConnection::disconnectFromBus(QStringLiteral("fake-portal"));
    }
    thread_.quit();
    thread_.wait();
  }

  static inline test::PrivateSessionBus* sessionBus_ = nullptr;
  QThread thread_;
  FakePortal portal_;
  std::unique_ptr<QDBusConnection> bus_;
};

TEST_F(ReduceMotionTest, PortalAnswers) {
  struct Case {
    const char* what;
    Answer answer;
    bool animations;
    bool reduced;
  };
  const Case cases[] = {
      {"animations on", Answer::readOne, true, false},
      {"animations off", Answer::readOne, false, true},
      {"older portal, animations off", Answer::readOnly, false, true},
      {"older portal, animations on", Answer::readOnly, true, false},
      {"no such key", Answer::unknownKey, false, false},
      {"not a bool", Answer::notABool, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    portal_.answer = c.answer;
    portal_.animations = c.animations;
    EXPECT_EQ(desktopReducesMotion(), c.reduced);
  }
}

TEST_F(ReduceMotionTest, ReadEachTimeAndAnimatesWithoutAPortal) {
  // The default provider is the portal, asked anew every time.
  portal_.animations = false;
  EXPECT_TRUE(reduceMotion());
  portal_.animations = true;
  EXPECT_FALSE(reduceMotion());
  const int asked = portal_.asked;
  EXPECT_FALSE(reduceMotion());
  EXPECT_GT(portal_.asked, asked);

  portal_.animations = false;
  bus_->unregisterService(portalService);
  ASSERT_FALSE(QDBusConnection::sessionBus().interface()->isServiceRegistered(portalService));
  EXPECT_FALSE(desktopReducesMotion());
  EXPECT_FALSE(reduceMotion());
}

TEST_F(ReduceMotionTest, AScopedProviderStandsInAndIsRestored) {
  portal_.animations = false;
  {
    const ScopedReduceMotion never{{}};
    EXPECT_FALSE(reduceMotion());
    const ScopedReduceMotion always{[] { return true; }};
    portal_.animations = true;
    EXPECT_TRUE(reduceMotion());
  }
  portal_.animations = false;
  EXPECT_TRUE(reduceMotion());
}

}  // namespace
}  // namespace quenlo::render
