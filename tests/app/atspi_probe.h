// What a screen reader receives, as tests read it: tests/app/atspi_probe.py
// in a process of its own, on the accessibility bus of the program under
// test, reporting that program's events and answering questions about its
// accessible tree.
//
// The waits run the test program's events (a program under test in the same
// process keeps answering the probe meanwhile) and end as soon as the probe
// writes what they wait for.
#pragma once

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QStringList>
#include <QTimer>

#include <optional>
#include <ostream>

#include "tests/app/app_test_support.h"

namespace quenlo::app::testing {

inline constexpr const char* atspiProbeScript = QUENLO_SOURCE_DIR "/tests/app/atspi_probe.py";

// An accessible object as the probe describes it.
struct Accessible {
  QString role;
  QString name;
  QString description;
  QStringList states;
  // On the screen.
  QRect extents;
  // The number of its value interface; none without one.
  std::optional<double> value;
  // The names of the labels it is labelled by.
  QStringList labelledBy;

  bool has(const char* state) const { return states.contains(QLatin1String(state)); }
  bool is(const QString& r, const QString& n) const { return role == r && name == n; }
  bool isShowing() const { return has("showing") && has("visible"); }
};

inline std::optional<Accessible> accessibleFrom(const QJsonValue& value) {
  if (!value.isObject()) return std::nullopt;
  const QJsonObject o = value.toObject();
  Accessible a{o[QLatin1String("role")].toString(), o[QLatin1String("name")].toString(),
               o[QLatin1String("description")].toString(), {}, {}, {}, {}};
  for (const QJsonValue& s : o[QLatin1String("states")].toArray()) a.states << s.toString();
  const QJsonArray e = o[QLatin1String("extents")].toArray();
  a.extents = QRect(e.at(0).toInt(), e.at(1).toInt(), e.at(2).toInt(), e.at(3).toInt());
  if (o[QLatin1String("value")].isDouble()) a.value = o[QLatin1String("value")].toDouble();
  for (const QJsonValue& l : o[QLatin1String("labelledBy")].toArray()) a.labelledBy << l.toString();
  return a;
}

inline std::ostream& operator<<(std::ostream& out, const Accessible& a) {
  out << a.role.toStdString() << " '" << a.name.toStdString() << "'";
  if (!a.description.isEmpty()) out << " (" << a.description.toStdString() << ")";
  return out << " [" << a.states.join(QLatin1Char(',')).toStdString() << "]";
}

// One event of the program: its AT-SPI type ("focus:", "window:activate",
// "object:state-changed:showing", "object:property-change:accessible-
// description", ...), its first detail, and the object it came from as the
// probe read it a moment later (none when that was gone by then).
struct AccessibleEvent {
  QString type;
  int detail1 = 0;
  std::optional<Accessible> object;
  // The text a name or description change carried; the object's own may
  // have changed again before the probe read it.
  QString data;

  bool isFocus() const { return type == QLatin1String("focus:") && object.has_value(); }
  bool isActivation() const { return type == QLatin1String("window:activate") && object.has_value(); }
  // A notification coming on screen: what screen readers read out unasked.
  bool isAnnouncement() const {
    return type == QLatin1String("object:state-changed:showing") && detail1 == 1 && object &&
           object->role == QLatin1String("notification");
  }
};

class AtspiProbe {
 public:
  AtspiProbe() = default;
  AtspiProbe(const AtspiProbe&) = delete;
  AtspiProbe& operator=(const AtspiProbe&) = delete;
  ~AtspiProbe() { stop(); }

  // Starts the probe for the program named `app` whose session bus (with the
  // accessibility bus on it) `environment` names, with XDG folders of its
  // own; false when it did not come up.
  bool start(const QProcessEnvironment& environment, const QString& app) {
    process_.setProcessEnvironment(withFoldersOfItsOwn(environment, folders_, QStringLiteral("probe")));
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(QStringLiteral("/usr/bin/python3"), {QString::fromUtf8(atspiProbeScript), app});
    if (!process_.waitForStarted(60'000)) return false;
    // Nothing needs the program's events before the probe listens.
    QDeadlineTimer deadline(60'000);
    while (!ready_ && process_.state() == QProcess::Running && !deadline.hasExpired()) {
      process_.waitForReadyRead(100);
      read();
    }
    return ready_;
  }

  void stop() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.closeWriteChannel();
    if (!process_.waitForFinished(10'000)) {
      process_.kill();
      process_.waitForFinished(30'000);
    }
  }

  // Events so far, oldest first; forget() drops them.
  const QList<AccessibleEvent>& events() {
    read();
    return events_;
  }
  void forget() {
    read();
    events_.clear();
  }

  // Waits for an event from the `from`th on (counted since the last
  // forget()) that passes `test`; the first such.
  template <class Test>
  std::optional<AccessibleEvent> waitForEvent(Test test, qsizetype from = 0) {
    std::optional<AccessibleEvent> found;
    pump([&] {
      const QList<AccessibleEvent>& all = events();
      for (qsizetype i = from; i < all.size() && !found; ++i)
        if (test(all[i])) found = all[i];
      return found.has_value();
    });
    return found;
  }
  // The object that gained the focus, once a focus event names one of
  // `role` and `name`.
  std::optional<Accessible> waitForFocus(const QString& role, const QString& name) {
    const std::optional<AccessibleEvent> e =
        waitForEvent([&](const AccessibleEvent& e) { return e.isFocus() && e.object->is(role, name); });
    return e ? e->object : std::nullopt;
  }

  // The probe's answers.
  std::optional<Accessible> focused() { return accessibleFrom(ask({{"ask", "focused"}})[QLatin1String("object")]); }
  std::optional<Accessible> find(const QString& role, const QString& name) {
    return accessibleFrom(ask(about("find", role, name))[QLatin1String("object")]);
  }
  QList<Accessible> children(const QString& role, const QString& name) {
    return objects(ask(about("children", role, name)));
  }
  // The showing objects inside the first showing one of `role` and `name`.
  QList<Accessible> descendants(const QString& role, const QString& name) {
    return objects(ask(about("descendants", role, name)));
  }
  // Every object of the program's tree, shown or not.
  QList<Accessible> tree() { return objects(ask({{"ask", "tree"}})); }

  // Every object whose state says focused, shown or not, with whether it
  // is on show (showing, inside showing objects all the way up).
  struct FocusedObject {
    Accessible object;
    bool onShow = false;
  };
  QList<FocusedObject> allFocused() {
    QList<FocusedObject> out;
    for (const QJsonValue& v : ask({{"ask", "all-focused"}})[QLatin1String("objects")].toArray())
      if (std::optional<Accessible> a = accessibleFrom(v))
        out << FocusedObject{*a, v.toObject()[QLatin1String("onShow")].toBool()};
    return out;
  }

  // Waits until the focused object passes `test`; the last one seen.
  template <class Test>
  std::optional<Accessible> waitForFocused(Test test) {
    std::optional<Accessible> now;
    pump([&] {
      now = focused();
      return now && test(*now);
    });
    return now;
  }

 private:
  static QJsonObject about(const char* ask, const QString& role, const QString& name) {
    return {{"ask", QLatin1String(ask)}, {"role", role}, {"name", name}};
  }
  static QList<Accessible> objects(const QJsonObject& reply) {
    QList<Accessible> out;
    for (const QJsonValue& v : reply[QLatin1String("objects")].toArray())
      if (std::optional<Accessible> a = accessibleFrom(v)) out << *a;
    return out;
  }

  // Runs the test program's events until `done` holds; false after a
  // minute. The events run in an event loop, which serves each request of
  // the probe as it comes (an object of a program in this process is read
  // through its event loop, one request at a time, and a wait that sleeps
  // between its rounds makes every request wait); the probe's output is read
  // between rounds whether or not its process has the event loop's notice
  // (it has none when started before the application object).
  template <class Done>
  bool pump(Done done) {
    QDeadlineTimer deadline(60'000);
    while (!done()) {
      if (deadline.hasExpired() || process_.state() == QProcess::NotRunning) return false;
      QEventLoop loop;
      QTimer::singleShot(10, &loop, &QEventLoop::quit);
      QObject::connect(&process_, &QProcess::readyReadStandardOutput, &loop, &QEventLoop::quit);
      loop.exec();
      process_.waitForReadyRead(0);
    }
    return true;
  }

  void read() {
    while (process_.canReadLine()) {
      const QJsonObject line = QJsonDocument::fromJson(process_.readLine()).object();
      if (line.contains(QLatin1String("ready"))) ready_ = true;
      if (line.contains(QLatin1String("reply"))) replies_ << line;
      if (line.contains(QLatin1String("event")))
        events_ << AccessibleEvent{line[QLatin1String("event")].toString(),
                                   line[QLatin1String("detail1")].toInt(),
                                   accessibleFrom(line[QLatin1String("object")]),
                                   line[QLatin1String("data")].toString()};
    }
  }

  // The probe's reply to `request`; an empty object when none came (a late
  // reply to an earlier question is not taken for it).
  QJsonObject ask(QJsonObject request) {
    request[QLatin1String("id")] = ++asked_;
    process_.write(QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');
    process_.waitForBytesWritten(10'000);
    std::optional<QJsonObject> reply;
    pump([&] {
      read();
      while (!reply && !replies_.isEmpty()) {
        QJsonObject r = replies_.takeFirst();
        if (r[QLatin1String("id")].toInt() == asked_) reply = std::move(r);
      }
      return reply.has_value();
    });
    return reply.value_or(QJsonObject());
  }

  TemporaryFolder folders_;
  QProcess process_;
  bool ready_ = false;
  QList<AccessibleEvent> events_;
  QList<QJsonObject> replies_;
  int asked_ = 0;
};

}  // namespace quenlo::app::testing
