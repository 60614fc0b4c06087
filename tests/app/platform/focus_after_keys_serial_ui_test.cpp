// Windows opened from the keyboard show their focus indicator from the
// start, windows opened with the pointer do not: real keys and clicks
// (xdotool) on a window that opens another, whose focused button is then
// compared, as drawn, with its twin beside it.
#include "app/platform/focus_after_keys.h"
#include "app/widgets/return_presses_button.h"

#include <QCursor>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

#include "tests/app/app_test_support.h"
#include "tests/app/wheel_test_support.h"

// The session bus library keeps a buffer until exit.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace quenlo::app {
namespace {

using testing::focusWindow;
using testing::pressKeys;
using testing::runEventsUntil;

const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new testing::QtApplicationEnvironment(true));

// A window of two buttons alike, the first of which takes the focus when
// the window becomes active.
struct Opened : QWidget {
  Opened() {
    auto* row = new QHBoxLayout(this);
    for (QPushButton*& b : buttons) {
      b = new QPushButton(QStringLiteral("Button"), this);
      b->setFixedSize(120, 32);
      row->addWidget(b);
    }
  }
  QPushButton* buttons[2] = {};
};

// What the user does in the opening window: `before` ("" for nothing,
// "key" for a key that does nothing, "click" for a click beside the
// button), then how the other window is opened.
struct Road {
  const char* before;
  // "shortcut" (Ctrl+B), "space" or "return" (on the button), or "click" (on the button)
  const char* opening;
  bool shown;
};

void clickOn(QWidget* w) {
  const QPoint at = w->mapToGlobal(w->rect().center());
  testing::xdotool(
      {QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(at.x()), QString::number(at.y())});
  testing::xdotool({QStringLiteral("click"), QStringLiteral("1")});
  testing::syncWithDisplay(w);
}

// Opens a window by `road` and checks its focused button against its twin.
void openAndCompare(const Road& road) {
  QWidget opener;
  auto* row = new QHBoxLayout(&opener);
  auto* open = new QPushButton(QStringLiteral("Open"), &opener);
  auto* beside = new QPushButton(QStringLiteral("Beside"), &opener);
  beside->setFocusPolicy(Qt::NoFocus);
  row->addWidget(open);
  row->addWidget(beside);
  std::unique_ptr<Opened> opened;
  const auto show = [&] {
    opened = std::make_unique<Opened>();
    opened->show();
  };
  QObject::connect(open, &QPushButton::clicked, &opener, show);
  auto* shortcut = new QShortcut(QKeySequence(QStringLiteral("Ctrl+B")), &opener);
  QObject::connect(shortcut, &QShortcut::activated, &opener, show);
  opener.show();
  ASSERT_TRUE(focusWindow(&opener));
  open->setFocus(Qt::OtherFocusReason);

  if (road.before == std::string("key")) pressKeys(&opener, QStringLiteral("shift"));
  if (road.before == std::string("click")) clickOn(beside);
  if (road.opening == std::string("shortcut")) pressKeys(&opener, QStringLiteral("ctrl+b"));
  if (road.opening == std::string("space")) pressKeys(&opener, QStringLiteral("space"));
  if (road.opening == std::string("return")) pressKeys(&opener, QStringLiteral("Return"));
  if (road.opening == std::string("click")) clickOn(open);
  ASSERT_TRUE(runEventsUntil([&] { return opened != nullptr; }));
  ASSERT_TRUE(focusWindow(opened.get()));
  ASSERT_TRUE(runEventsUntil([&] { return opened->buttons[0]->hasFocus(); }));
  // Away from both buttons, so that neither is drawn under the pointer.
  QCursor::setPos(QGuiApplication::primaryScreen()->geometry().bottomRight());
  testing::syncWithDisplay(opened.get());

  const QImage focused = opened->buttons[0]->grab().toImage();
  const QImage twin = opened->buttons[1]->grab().toImage();
  testing::saveShot(opened.get(), QStringLiteral("focus-after-%1-%2.png")
                                      .arg(QString::fromLatin1(road.before), QString::fromLatin1(road.opening)));
  EXPECT_EQ(focused != twin, road.shown);
}

TEST(FocusAfterKeys, TheOpenedWindowShowsItsFocusWhenTheKeyboardOpenedIt) {
  ASSERT_TRUE(testing::xdotoolInstalled());
  // In the order the application sets them up.
  showFocusAfterKeys();
  pressFocusedButtonWithReturn();
  const Road roads[] = {
      {"", "shortcut", true},      {"", "space", true},          {"", "click", false},
      {"key", "click", false},     {"click", "shortcut", true},  {"click", "return", true},
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(std::string("before: ") + road.before + ", opened by: " + road.opening);
    openAndCompare(road);
  }
}

}  // namespace
}  // namespace quenlo::app
