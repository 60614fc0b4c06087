// What a screen reader receives from the real quenlo executable while it
// is driven by the keyboard: focus and window activation after dialogs,
// tab switching, radio groups and tool bars, read over the accessibility
// bus (AT-SPI) from another process, as a screen reader reads them.
//
// Every test runs on a display of its own (its own Xvfb with the openbox
// window manager, so activation and focus work as on a desktop), with its
// own session bus, accessibility bus and registry; keys and clicks go
// through the X server (xdotool, XTEST). tests/app/atspi_probe.py reports
// the events and answers questions about the accessible tree.
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <sys/stat.h>

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "tests/app/app_test_support.h"
#include "tests/private_session_bus.h"

extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace quenlo::app {
namespace {

using testing::saveShot;
using testing::TemporaryFolder;
using testing::waitFor;

const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new testing::QtApplicationEnvironment(false));

const char* const cubeStl = QUENLO_SOURCE_DIR "/samples/calibration_cube.stl";
const char* const probeScript = QUENLO_SOURCE_DIR "/tests/app/atspi_probe.py";


// An accessible object as the probe describes it.
struct Accessible {
  QString role;
  QString name;
  QString description;
  QStringList states;
  QRect extents;

  bool has(const char* state) const { return states.contains(QLatin1String(state)); }
  bool is(const QString& r, const QString& n) const { return role == r && name == n; }
};

std::optional<Accessible> accessibleFrom(const QJsonValue& value) {
  if (!value.isObject()) return std::nullopt;
  const QJsonObject o = value.toObject();
  Accessible a{o[QLatin1String("role")].toString(), o[QLatin1String("name")].toString(),
               o[QLatin1String("description")].toString(), {}, {}};
  for (const QJsonValue& s : o[QLatin1String("states")].toArray()) a.states << s.toString();
  const QJsonArray e = o[QLatin1String("extents")].toArray();
  a.extents = QRect(e.at(0).toInt(), e.at(1).toInt(), e.at(2).toInt(), e.at(3).toInt());
  return a;
}

std::ostream& operator<<(std::ostream& out, const Accessible& a) {
  return out << a.role.toStdString() << " '" << a.name.toStdString() << "' ["
             << a.states.join(QLatin1Char(',')).toStdString() << "]";
}

// One event the probe reported: "focus" or "activate".
struct AccessibleEvent {
  QString kind;
  Accessible object;
};

// A display with a window manager, a session bus with the accessibility
// bus and registry on it, the probe, and quenlo.
class AtspiSession {
 public:
  // Brings everything up but quenlo; fails the test when something does not
  // come.
  void start() {
    ASSERT_EQ(chmod(QFile::encodeName(runtime_.path()).constData(), 0700), 0);
    for (const char* tool : {"Xvfb", "openbox", "xdotool"})
      ASSERT_FALSE(QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) << tool;
    ASSERT_TRUE(QFile::exists(QStringLiteral("/usr/libexec/at-spi-bus-launcher")));
    ASSERT_TRUE(bus_.isRunning());

    // -displayfd 1: the server picks a free display and writes its number.
    QProcess* x = run(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"),
                                                 QStringLiteral("-screen"), QStringLiteral("0"),
                                                 QStringLiteral("1280x800x24"), QStringLiteral("-nolisten"),
                                                 QStringLiteral("tcp"), QStringLiteral("-noreset")},
                         false);
    ASSERT_TRUE(waitFor([x] { return x->canReadLine() || x->state() == QProcess::NotRunning; }));
    const QString number = QString::fromUtf8(x->readLine()).trimmed();
    ASSERT_FALSE(number.isEmpty());
    display_ = QLatin1Char(':') + number;

    env_ = QProcessEnvironment::systemEnvironment();
    env_.insert(QStringLiteral("DISPLAY"), display_);
    env_.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus_.address());
    env_.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime_.path());
    env_.insert(QStringLiteral("XDG_CONFIG_HOME"), config_.path());
    env_.insert(QStringLiteral("TMPDIR"), runtime_.path());
    env_.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env_.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    env_.insert(QStringLiteral("QT_ACCESSIBILITY"), QStringLiteral("1"));
    env_.insert(QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("0"));
    // As in the other process tests: the leak check of a sanitizer build
    // cannot name what the unloaded OpenGL driver keeps.
    env_.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));

    run(QStringLiteral("/usr/libexec/at-spi-bus-launcher"), {QStringLiteral("--launch-immediately")});
    QDBusConnection session = bus_.connect(QStringLiteral("atspi-session"));
    ASSERT_TRUE(waitFor([&] {
      return session.interface()->isServiceRegistered(QStringLiteral("org.a11y.Bus")).value();
    }));
    run(QStringLiteral("/usr/libexec/at-spi2-registryd"), {QStringLiteral("--use-gnome-session")});
    run(QStringLiteral("openbox"), {});
    ASSERT_TRUE(waitFor([this] { return hasWindowManager(); }));

    probe_ = run(QStringLiteral("/usr/bin/python3"), {QString::fromUtf8(probeScript), QStringLiteral("quenlo")},
                   false);
    ASSERT_TRUE(waitFor([this] {
      readProbe();
      return ready_ || probe_->state() == QProcess::NotRunning;
    }));
    ASSERT_TRUE(ready_) << "the probe did not start";
  }

  ~AtspiSession() {
    // Newest first: quenlo before the bus it talks to, the server last.
    for (auto it = processes_.rbegin(); it != processes_.rend(); ++it) {
      QProcess* p = *it;
      if (p->state() != QProcess::NotRunning) {
        p->terminate();
        if (!p->waitForFinished(30'000)) {
          p->kill();
          p->waitForFinished(30'000);
        }
      }
      delete p;
    }
  }

  const QString& display() const { return display_; }
  const QProcessEnvironment& environment() const { return env_; }

  // Starts quenlo in `folder` with the files.
  void launch(const QString& folder, const QStringList& files) {
    QProcess* p = run(QStringLiteral(QUENLO_EXECUTABLE), files, true, folder);
    ASSERT_EQ(p->state(), QProcess::Running);
  }

  // xdotool on this display; its output, trimmed.
  QString xdotool(const QStringList& arguments) const {
    QProcess process;
    process.setProcessEnvironment(env_);
    process.start(QStringLiteral("xdotool"), arguments);
    if (!process.waitForFinished(60'000) || process.exitCode() != 0) return {};
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
  }
  void keys(const QString& combo) const { xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), combo}); }
  void type(const QString& text) const {
    xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), text});
  }
  void click(const QRect& area) const {
    const QPoint c = area.center();
    xdotool({QStringLiteral("mousemove"), QString::number(c.x()), QString::number(c.y())});
    xdotool({QStringLiteral("click"), QStringLiteral("1")});
  }

  // Events so far, oldest first; forget() drops them.
  const QList<AccessibleEvent>& events() {
    readProbe();
    return events_;
  }
  void forget() {
    readProbe();
    events_.clear();
  }
  // Waits for an event of `kind` whose object passes `test`, reported after
  // the last forget(); returns it.
  template <class Test>
  std::optional<Accessible> waitForEvent(const QString& kind, Test test) {
    std::optional<Accessible> found;
    waitFor([&] {
      for (const AccessibleEvent& e : events())
        if (e.kind == kind && test(e.object)) found = e.object;
      return found.has_value();
    });
    return found;
  }
  std::optional<Accessible> waitForFocus(const QString& role, const QString& name) {
    return waitForEvent(QStringLiteral("focus"), [&](const Accessible& a) { return a.is(role, name); });
  }

  // The probe's answers.
  std::optional<Accessible> focused() { return accessibleFrom(ask(QStringLiteral("focused"))[QLatin1String("object")]); }
  std::optional<Accessible> find(const QString& role, const QString& name) {
    return accessibleFrom(ask(QStringLiteral("find ") + role + QLatin1Char('|') + name)[QLatin1String("object")]);
  }
  QList<Accessible> children(const QString& role, const QString& name) {
    QList<Accessible> out;
    const QJsonObject reply = ask(QStringLiteral("children ") + role + QLatin1Char('|') + name);
    for (const QJsonValue& v : reply[QLatin1String("objects")].toArray())
      if (std::optional<Accessible> a = accessibleFrom(v)) out << *a;
    return out;
  }
  // Waits until the focused object passes `test`; the last one seen.
  template <class Test>
  std::optional<Accessible> waitForFocused(Test test) {
    std::optional<Accessible> now;
    waitFor([&] {
      now = focused();
      return now && test(*now);
    });
    return now;
  }

  // The whole screen.
  QImage screenshot() const {
    xcb_connection_t* c = xcb_connect(display_.toLatin1().constData(), nullptr);
    QImage image;
    if (!xcb_connection_has_error(c)) {
      const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
      xcb_get_image_reply_t* reply = xcb_get_image_reply(
          c,
          xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, 0, 0, screen->width_in_pixels,
                        screen->height_in_pixels, ~0u),
          nullptr);
      if (reply && reply->depth == 24) {
        image = QImage(xcb_get_image_data(reply), screen->width_in_pixels, screen->height_in_pixels,
                       QImage::Format_RGB32)
                    .copy();
      }
      std::free(reply);
    }
    xcb_disconnect(c);
    return image;
  }

 private:
  QProcess* run(const QString& program, const QStringList& arguments, bool forward = true,
                const QString& folder = {}) {
    auto* p = new QProcess;
    p->setProcessEnvironment(env_.isEmpty() ? QProcessEnvironment::systemEnvironment() : env_);
    if (!folder.isEmpty()) p->setWorkingDirectory(folder);
    p->setProcessChannelMode(forward ? QProcess::ForwardedChannels : QProcess::ForwardedErrorChannel);
    p->start(program, arguments);
    EXPECT_TRUE(p->waitForStarted(60'000)) << program.toStdString();
    processes_ << p;
    return p;
  }

  bool hasWindowManager() const {
    xcb_connection_t* c = xcb_connect(display_.toLatin1().constData(), nullptr);
    bool found = false;
    if (!xcb_connection_has_error(c)) {
      static const char name[] = "_NET_SUPPORTING_WM_CHECK";
      xcb_intern_atom_reply_t* atom =
          xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof name - 1, name), nullptr);
      const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
      if (atom) {
        xcb_get_property_reply_t* property = xcb_get_property_reply(
            c, xcb_get_property(c, 0, screen->root, atom->atom, XCB_ATOM_WINDOW, 0, 1), nullptr);
        found = property && xcb_get_property_value_length(property) > 0;
        std::free(property);
      }
      std::free(atom);
    }
    xcb_disconnect(c);
    return found;
  }

  void readProbe() {
    while (probe_ && probe_->canReadLine()) {
      const QJsonObject line = QJsonDocument::fromJson(probe_->readLine()).object();
      if (line.contains(QLatin1String("ready"))) ready_ = true;
      if (line.contains(QLatin1String("reply"))) replies_ << line;
      if (line.contains(QLatin1String("event")))
        if (std::optional<Accessible> a = accessibleFrom(line[QLatin1String("object")]))
          events_ << AccessibleEvent{line[QLatin1String("event")].toString(), *a};
    }
  }

  QJsonObject ask(const QString& command) {
    replies_.clear();
    probe_->write((command + QLatin1Char('\n')).toUtf8());
    waitFor([this] {
      readProbe();
      return !replies_.isEmpty() || probe_->state() == QProcess::NotRunning;
    });
    return replies_.isEmpty() ? QJsonObject() : replies_.takeFirst();
  }

  TemporaryFolder runtime_, config_;
  test::PrivateSessionBus bus_;
  QString display_;
  QProcessEnvironment env_;
  QList<QProcess*> processes_;
  QProcess* probe_ = nullptr;
  bool ready_ = false;
  QList<AccessibleEvent> events_;
  QList<QJsonObject> replies_;
};

bool isShowing(const Accessible& a) { return a.has("showing") && a.has("visible"); }

class QuenloFocusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    session_ = std::make_unique<AtspiSession>();
    session_->start();
    if (HasFatalFailure()) return;
    QFile::copy(QString::fromUtf8(cubeStl), models_.file(QStringLiteral("calibration_cube.stl")));
    QFile::copy(QString::fromUtf8(cubeStl), models_.file(QStringLiteral("other.stl")));
    QFile broken(models_.file(QStringLiteral("broken.stl")));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("this is not a model\n");
  }

  AtspiSession& s() { return *session_; }
  void shot(const QString& name) { saveShot(s().screenshot(), name); }

  // No focus event since the last forget() went to something not on show.
  void expectNoHiddenFocus() {
    for (const AccessibleEvent& e : s().events())
      if (e.kind == QLatin1String("focus")) {
        EXPECT_TRUE(isShowing(e.object)) << e.object;
      }
  }

  std::unique_ptr<AtspiSession> session_;
  TemporaryFolder models_;
};

const QString kImage = QStringLiteral("image");
const QString kRadio = QStringLiteral("radio button");

TEST_F(QuenloFocusTest, TheOpenDialogGivesTheWindowBackItsFocusWhetherAcceptedOrCancelled) {
  s().launch(models_.path(), {QStringLiteral("calibration_cube.stl")});
  ASSERT_TRUE(s().waitForFocus(kImage, QStringLiteral("3D view of calibration_cube.stl")));

  // Cancelled.
  s().forget();
  s().keys(QStringLiteral("ctrl+o"));
  ASSERT_TRUE(s().waitForFocus(QStringLiteral("text"), QStringLiteral("File name:")));
  s().forget();
  s().keys(QStringLiteral("Escape"));
  EXPECT_TRUE(s().waitForEvent(QStringLiteral("activate"),
                               [](const Accessible& a) { return a.role == QLatin1String("frame"); }));
  std::optional<Accessible> view = s().waitForFocus(kImage, QStringLiteral("3D view of calibration_cube.stl"));
  ASSERT_TRUE(view);
  EXPECT_TRUE(isShowing(*view)) << *view;

  // Accepted with a typed path and Return, while the name completer is up:
  // the model opens as a new tab, the window is active again and its new 3D
  // view has the focus.
  s().forget();
  s().keys(QStringLiteral("ctrl+o"));
  ASSERT_TRUE(s().waitForFocus(QStringLiteral("text"), QStringLiteral("File name:")));
  s().forget();
  s().type(models_.file(QStringLiteral("other.stl")));
  s().keys(QStringLiteral("Return"));
  EXPECT_TRUE(s().waitForEvent(QStringLiteral("activate"),
                               [](const Accessible& a) { return a.role == QLatin1String("frame"); }));
  view = s().waitForFocus(kImage, QStringLiteral("3D view of other.stl"));
  ASSERT_TRUE(view);
  std::optional<Accessible> focused =
      s().waitForFocused([](const Accessible& a) { return a.name == QLatin1String("3D view of other.stl"); });
  ASSERT_TRUE(focused);
  EXPECT_TRUE(isShowing(*focused)) << *focused;
  expectNoHiddenFocus();
  shot(QStringLiteral("atspi-open-accepted.png"));

  // Keys act on what is shown: Tab goes on to the view-mode picker's
  // selected segment, and the focus event says so.
  s().forget();
  s().keys(QStringLiteral("Tab"));
  std::optional<Accessible> solid = s().waitForFocus(kRadio, QStringLiteral("Solid"));
  ASSERT_TRUE(solid);
  EXPECT_TRUE(isShowing(*solid)) << *solid;
}

TEST_F(QuenloFocusTest, TheFolderDialogOfTheBatchWindowGivesItBackItsFocus) {
  s().launch(models_.path(), {QStringLiteral("calibration_cube.stl")});
  ASSERT_TRUE(s().waitForFocus(kImage, QStringLiteral("3D view of calibration_cube.stl")));
  s().forget();
  s().keys(QStringLiteral("ctrl+shift+b"));
  ASSERT_TRUE(s().waitForEvent(QStringLiteral("activate"),
                               [](const Accessible& a) { return a.name == QLatin1String("Batch Convert"); }));

  for (const bool accept : {false, true}) {
    SCOPED_TRACE(accept ? "accepted" : "cancelled");
    std::optional<Accessible> choose =
        s().find(QStringLiteral("push button"), QStringLiteral("Choose the models folder"));
    ASSERT_TRUE(choose);
    s().forget();
    s().click(choose->extents);
    ASSERT_TRUE(s().waitForFocus(QStringLiteral("text"), QStringLiteral("Directory:")));
    s().forget();
    if (accept) {
      s().type(models_.path());
      s().keys(QStringLiteral("Return"));
    } else {
      s().keys(QStringLiteral("Escape"));
    }
    EXPECT_TRUE(s().waitForEvent(QStringLiteral("activate"),
                                 [](const Accessible& a) { return a.name == QLatin1String("Batch Convert"); }));
    std::optional<Accessible> back = s().waitForEvent(QStringLiteral("focus"), isShowing);
    ASSERT_TRUE(back);
    std::optional<Accessible> focused = s().waitForFocused(isShowing);
    ASSERT_TRUE(focused);
    EXPECT_EQ(focused->name, back->name);
    expectNoHiddenFocus();
  }
  // The accepted folder was taken: its three files are counted.
  EXPECT_TRUE(waitFor([&] { return s().find(QStringLiteral("label"), QStringLiteral("3 models found")).has_value(); }));
  shot(QStringLiteral("atspi-batch-folder-accepted.png"));
}

// The save dialogs: Save Image over the viewer window, and Export… over
// the export sheet; a typed name accepted with Return writes the file, and
// the window under the dialog has the focus again.
TEST_F(QuenloFocusTest, SaveDialogsGiveTheirWindowBackItsFocus) {
  s().launch(models_.path(), {QStringLiteral("calibration_cube.stl")});
  ASSERT_TRUE(s().waitForFocus(kImage, QStringLiteral("3D view of calibration_cube.stl")));

  // Save Image, from the 3D view.
  s().forget();
  s().keys(QStringLiteral("ctrl+alt+s"));
  ASSERT_TRUE(s().waitForFocus(QStringLiteral("text"), QStringLiteral("File name:")));
  s().forget();
  const QString image = models_.file(QStringLiteral("view.png"));
  s().type(image);
  s().keys(QStringLiteral("Return"));
  EXPECT_TRUE(s().waitForEvent(QStringLiteral("activate"),
                               [](const Accessible& a) { return a.role == QLatin1String("frame"); }));
  std::optional<Accessible> view = s().waitForFocus(kImage, QStringLiteral("3D view of calibration_cube.stl"));
  ASSERT_TRUE(view);
  EXPECT_TRUE(isShowing(*view)) << *view;
  EXPECT_TRUE(waitFor([&] { return QFileInfo(image).size() > 0; }));
  expectNoHiddenFocus();

  // The export sheet's save dialog.
  s().forget();
  s().keys(QStringLiteral("ctrl+shift+e"));
  ASSERT_TRUE(s().waitForEvent(QStringLiteral("activate"),
                               [](const Accessible& a) { return a.name == QLatin1String("Export"); }));
  std::optional<Accessible> exportButton = s().find(QStringLiteral("push button"), QStringLiteral("Export…"));
  ASSERT_TRUE(exportButton);
  s().forget();
  s().click(exportButton->extents);
  ASSERT_TRUE(s().waitForFocus(QStringLiteral("text"), QStringLiteral("File name:")));
  s().forget();
  const QString exported = models_.file(QStringLiteral("exported.stl"));
  s().type(exported);
  s().keys(QStringLiteral("Return"));
  EXPECT_TRUE(s().waitForEvent(QStringLiteral("activate"),
                               [](const Accessible& a) { return a.name == QLatin1String("Export"); }));
  std::optional<Accessible> back = s().waitForEvent(QStringLiteral("focus"), isShowing);
  ASSERT_TRUE(back);
  std::optional<Accessible> focused = s().waitForFocused(isShowing);
  ASSERT_TRUE(focused);
  EXPECT_TRUE(waitFor([&] { return QFileInfo(exported).size() > 0; }));
  expectNoHiddenFocus();
  shot(QStringLiteral("atspi-export-saved.png"));
}

TEST_F(QuenloFocusTest, SwitchingTabsFocusesTheFailurePanelOrTheViewFromAnywhere) {
  s().launch(models_.path(), {QStringLiteral("calibration_cube.stl"), QStringLiteral("broken.stl")});
  // The failed file's tab comes up last: its failure panel has the focus,
  // named by the title and described by the message.
  const QString panel = QStringLiteral("panel");
  // The name isolated in its sentence (U+2068 ... U+2069).
  const QString title = QStringLiteral("\u201C\u2068broken.stl\u2069\u201D is damaged");
  std::optional<Accessible> failure = s().waitForFocus(panel, title);
  ASSERT_TRUE(failure);
  EXPECT_TRUE(isShowing(*failure)) << *failure;
  EXPECT_TRUE(failure->description.startsWith(QLatin1String("The file could not be read"))) << failure->description.toStdString();
  EXPECT_TRUE(failure->has("focusable"));
  shot(QStringLiteral("atspi-failure-panel-focused.png"));

  const QList<std::pair<QString, std::pair<QString, QString>>> steps = {
      {QStringLiteral("ctrl+Tab"), {kImage, QStringLiteral("3D view of calibration_cube.stl")}},
      {QStringLiteral("ctrl+Tab"), {panel, title}},
      {QStringLiteral("ctrl+shift+Tab"), {kImage, QStringLiteral("3D view of calibration_cube.stl")}},
      {QStringLiteral("ctrl+shift+Tab"), {panel, title}},
  };
  for (const auto& [key, target] : steps) {
    SCOPED_TRACE(key.toStdString() + " to " + target.second.toStdString());
    s().forget();
    s().keys(key);
    std::optional<Accessible> now = s().waitForFocus(target.first, target.second);
    ASSERT_TRUE(now);
    EXPECT_TRUE(isShowing(*now)) << *now;
    expectNoHiddenFocus();
  }
  // The failed file's 3D view is never on show, and never announced.
  std::optional<Accessible> hiddenView = s().find(kImage, QStringLiteral("3D view of broken.stl"));
  EXPECT_FALSE(hiddenView);

  // From a toolbar button: Shift+Tab from the panel leaves the tab for the
  // toolbar (Inspector is its last stop); Ctrl+Tab still switches tabs.
  s().forget();
  s().keys(QStringLiteral("shift+Tab"));
  std::optional<Accessible> button = s().waitForEvent(
      QStringLiteral("focus"), [](const Accessible& a) { return a.role == QLatin1String("push button"); });
  ASSERT_TRUE(button);
  s().forget();
  s().keys(QStringLiteral("ctrl+Tab"));
  std::optional<Accessible> view = s().waitForFocus(kImage, QStringLiteral("3D view of calibration_cube.stl"));
  ASSERT_TRUE(view);
  expectNoHiddenFocus();
}

TEST_F(QuenloFocusTest, SegmentedChoicesAreRadioGroupsAndBarsAreToolBars) {
  s().launch(models_.path(), {QStringLiteral("calibration_cube.stl")});
  ASSERT_TRUE(s().waitForFocus(kImage, QStringLiteral("3D view of calibration_cube.stl")));
  const QString toolBar = QStringLiteral("tool bar");
  EXPECT_TRUE(s().find(toolBar, QStringLiteral("Toolbar")));

  // The measure bar is a tool bar, not a window.
  s().keys(QStringLiteral("ctrl+alt+m"));
  ASSERT_TRUE(waitFor([&] { return s().find(toolBar, QStringLiteral("Measure")).has_value(); }));
  EXPECT_FALSE(s().find(QStringLiteral("frame"), QStringLiteral("Measure")));

  // So is the section bar, whose axis choice is a radio group: Tab from the
  // 3D view reaches the selected axis (past the toolbar's stops) and no
  // other; Right selects and focuses the next axis.
  s().keys(QStringLiteral("ctrl+alt+x"));
  ASSERT_TRUE(waitFor([&] { return s().find(toolBar, QStringLiteral("Section")).has_value(); }));
  EXPECT_FALSE(s().find(QStringLiteral("frame"), QStringLiteral("Section")));
  const QList<Accessible> axes = s().children(QStringLiteral("panel"), QStringLiteral("Axis"));
  ASSERT_EQ(axes.size(), 3);
  int checked = -1;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(axes[i].role, kRadio) << axes[i];
    if (axes[i].has("checked")) checked = i;
  }
  ASSERT_GE(checked, 0);
  s().forget();
  std::optional<Accessible> axis;
  for (int i = 0; i < 20 && !axis; ++i) {
    s().keys(QStringLiteral("Tab"));
    std::optional<Accessible> now = s().waitForEvent(QStringLiteral("focus"), [](const Accessible&) { return true; });
    ASSERT_TRUE(now);
    const bool onAxis = now->role == kRadio && (now->name == axes[0].name || now->name == axes[1].name ||
                                                now->name == axes[2].name);
    EXPECT_TRUE(!onAxis || now->name == axes[checked].name) << "Tab stopped on an unselected axis: " << *now;
    if (onAxis) axis = now;
    s().forget();
  }
  ASSERT_TRUE(axis);
  const int next = (checked + 1) % 3;
  s().keys(QStringLiteral("Right"));
  ASSERT_TRUE(s().waitForFocus(kRadio, axes[next].name));
  ASSERT_TRUE(waitFor([&] {
    std::optional<Accessible> now = s().find(kRadio, axes[next].name);
    return now && now->has("checked");
  }));
  shot(QStringLiteral("atspi-section-axis-focused.png"));
  s().keys(QStringLiteral("Escape"));
  ASSERT_TRUE(waitFor([&] { return !s().find(toolBar, QStringLiteral("Section")).has_value(); }));

  // The view mode: a grouping of three radio buttons, Solid checked.
  const QList<Accessible> modes = s().children(QStringLiteral("panel"), QStringLiteral("View"));
  ASSERT_EQ(modes.size(), 3);
  const QStringList names{QStringLiteral("Solid"), QStringLiteral("Wireframe"), QStringLiteral("X-Ray")};
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(modes[i].is(kRadio, names[i])) << modes[i];
    EXPECT_EQ(modes[i].has("checked"), i == 0) << modes[i];
  }
  // The bar took the focus with it to the 3D view. Tab lands on the
  // selected segment; Right selects and focuses the next; back on the 3D
  // view, Tab lands on the new selection.
  s().forget();
  std::optional<Accessible> view = s().waitForFocused([](const Accessible& a) { return a.role == kImage; });
  ASSERT_TRUE(view);
  s().keys(QStringLiteral("Tab"));
  ASSERT_TRUE(s().waitForFocus(kRadio, QStringLiteral("Solid")));
  s().forget();
  s().keys(QStringLiteral("Right"));
  ASSERT_TRUE(s().waitForFocus(kRadio, QStringLiteral("Wireframe")));
  ASSERT_TRUE(waitFor([&] {
    std::optional<Accessible> now = s().find(kRadio, QStringLiteral("Wireframe"));
    return now && now->has("checked");
  }));
  EXPECT_FALSE(s().find(kRadio, QStringLiteral("Solid"))->has("checked"));
  s().forget();
  s().keys(QStringLiteral("shift+Tab"));
  ASSERT_TRUE(s().waitForFocus(kImage, QStringLiteral("3D view of calibration_cube.stl")));
  s().forget();
  s().keys(QStringLiteral("Tab"));
  ASSERT_TRUE(s().waitForFocus(kRadio, QStringLiteral("Wireframe")));
  // Left from the first segment wraps to the last.
  s().keys(QStringLiteral("Left"));
  ASSERT_TRUE(s().waitForFocus(kRadio, QStringLiteral("Solid")));
  s().forget();
  s().keys(QStringLiteral("Left"));
  ASSERT_TRUE(s().waitForFocus(kRadio, QStringLiteral("X-Ray")));
  ASSERT_TRUE(waitFor([&] {
    std::optional<Accessible> now = s().find(kRadio, QStringLiteral("X-Ray"));
    return now && now->has("checked");
  }));
  shot(QStringLiteral("atspi-view-mode-focused.png"));
}

}  // namespace
}  // namespace quenlo::app
