// Real wheel turns and real keys through the X server (xdotool sends them
// through XTEST, so Qt sees them as the user's), for the tests of the wheel
// guard: a turn over a control, Tab into a control, a click into one, and
// the settings store as another reader of its file sees it.
#pragma once

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QSettings>
#include <QTest>
#include <QVariantMap>
#include <QWidget>

#include "tests/app/display_sync.h"
#include "tests/app/viewer_test_support.h"

namespace quenlo::app::testing {

// One notch of the wheel over the middle of `widget`, away from the user
// when `up`; returns once Qt has handled it.
inline void turnWheelOver(QWidget* widget, bool up) {
  const QPoint centre = widget->mapToGlobal(widget->rect().center());
  xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(centre.x()),
           QString::number(centre.y())});
  xdotool({QStringLiteral("click"), up ? QStringLiteral("4") : QStringLiteral("5")});
  syncWithDisplay(widget);
}

// Gives `window` the X server's keyboard focus, as a click on it would;
// false when it did not become the active window.
inline bool focusWindow(QWidget* window) {
  const QString id = QString::number(window->window()->winId());
  xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), id});
  xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), id});
  return QTest::qWaitForWindowActive(window->window(), windowWaitMs);
}

// Real keys (xdotool's names: "Tab", "shift+Tab", "Escape").
inline void pressKeys(QWidget* window, const QString& keys) {
  xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), keys});
  syncWithDisplay(window);
}

// The user Tabs into `control`: the widget before it in Tab order gets the
// focus from code, then a real Tab moves it on.
inline bool tabInto(QWidget* control) {
  QWidget* target = control->focusProxy() ? control->focusProxy() : control;
  QWidget* before = target->previousInFocusChain();
  while (before != target && (!(before->focusPolicy() & Qt::TabFocus) || !before->isVisible() ||
                              !before->isEnabled()))
    before = before->previousInFocusChain();
  before->setFocus(Qt::OtherFocusReason);
  pressKeys(control, QStringLiteral("Tab"));
  return runEventsUntil([&] { return control->hasFocus(); });
}

// The user clicks into `control`: into a spin box's text, or on a picker,
// whose open list Escape then closes again.
inline bool clickInto(QWidget* control) {
  const QPoint at = control->mapToGlobal(
      qobject_cast<QAbstractSpinBox*>(control) ? QPoint(6, control->height() / 2) : control->rect().center());
  xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(at.x()), QString::number(at.y())});
  xdotool({QStringLiteral("click"), QStringLiteral("1")});
  syncWithDisplay(control);
  // The press opened the list; the release may have closed it again.
  if (auto* picker = qobject_cast<QComboBox*>(control); picker && picker->view()->isVisible()) {
    // Synced through the picker's window: the list's own is gone once it closes.
    pressKeys(control, QStringLiteral("Escape"));
    runEventsUntil([&] { return !picker->view()->isVisible(); });
  }
  return runEventsUntil([&] { return control->hasFocus(); });
}

// Every key and value of the store's file, as a new reader sees it; the
// windows' geometry left out.
inline QVariantMap storedValues(QSettings& store) {
  store.sync();
  const QSettings reader(store.fileName(), store.format());
  QVariantMap values;
  for (const QString& key : reader.allKeys())
    if (!key.startsWith(QLatin1String("geometry/"))) values[key] = reader.value(key);
  return values;
}

}  // namespace quenlo::app::testing
