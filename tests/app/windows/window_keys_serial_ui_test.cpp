// The keys of the application's windows, pressed for real (xdotool, through
// the X server): the menus open from their mnemonics and F10; the welcome
// window's recent tiles take the Tab in the order they show, newest first,
// row by row; Return and Enter press the welcome window's focused button or
// tile; Escape closes Settings.
#include <QAbstractButton>
#include <QApplication>
#include <QCursor>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QCheckBox>
#include <QComboBox>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QTest>

#include <gtest/gtest.h>

#include "app/app_delegate.h"
#include "app/auxiliary_windows.h"
#include "app/base/path_bytes.h"
#include "app/convert/batch_window.h"
#include "app/main_menu.h"
#include "app/viewer/document_controller.h"
#include "app/viewer/model_document.h"
#include "app/viewer/viewer_model.h"
#include "app/viewer/viewer_window.h"
#include "app/windows/settings_window.h"
#include "app/windows/welcome_window.h"
#include "tests/app/app_test_support.h"
#include "tests/app/delegate_windows.h"
#include "tests/app/fake_platform_services.h"
#include "tests/app/viewer_test_support.h"
#include "tests/app/wheel_test_support.h"
#include "tests/render/widget_gl_application.h"

extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace quenlo::app {
namespace {

using testing::focusWindow;
using testing::pressKeys;
using testing::runEventsUntil;

const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new render::testing::WidgetGlApplication("quenlo-window-keys-test"));

const char* const cubeStl = QUENLO_SOURCE_DIR "/samples/calibration_cube.stl";

class WindowKeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing::xdotoolInstalled());
    delegate_ = std::make_unique<AppDelegate>(fixture_.settings(), fixture_.settings().store());
    registerAuxiliaryWindows(*delegate_);
    registerBatchWindow(*delegate_);
  }
  void TearDown() override {
    if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
    testing::closeDelegateWindows(*delegate_);
    delegate_.reset();
  }

  ViewerWindow* viewer() {
    const auto& windows = delegate_->documents().windows();
    return windows.isEmpty() ? nullptr : windows.first().data();
  }
  WelcomeWindow* welcome() { return qobject_cast<WelcomeWindow*>(delegate_->welcomeWindow()); }

  // A copy of the cube by `name`, opened, with its window ready.
  ModelDocument* open(const QString& name) {
    const QString file = folder_.file(name);
    QFile::remove(file);
    EXPECT_TRUE(QFile::copy(QString::fromUtf8(cubeStl), file));
    ModelDocument* document = delegate_->documents().openModelFile(file);
    EXPECT_TRUE(QTest::qWaitForWindowExposed(viewer(), testing::windowWaitMs));
    EXPECT_TRUE(runEventsUntil([&] { return document->model().isReady(); }));
    return document;
  }

  WelcomeWindow* showWelcome() {
    delegate_->showWelcome();
    WelcomeWindow* w = welcome();
    EXPECT_TRUE(w && QTest::qWaitForWindowExposed(w, testing::windowWaitMs));
    EXPECT_TRUE(focusWindow(w));
    return w;
  }

  testing::SettingsFixture fixture_;
  testing::FakePlatform platform_;
  testing::TemporaryFolder folder_;
  std::unique_ptr<AppDelegate> delegate_;
};

// The menu open now, by its title.
QString openMenuTitle() {
  auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
  return menu && menu->isVisible() ? menu->title() : QString();
}

TEST(MenuTitles, EachHasAMnemonicOfItsOwn) {
  QSet<QChar> letters;
  for (const QString& title : MainMenu::menuTitles()) {
    const qsizetype at = title.indexOf(QLatin1Char('&'));
    ASSERT_GE(at, 0) << title.toStdString();
    ASSERT_LT(at + 1, title.size());
    ASSERT_EQ(title.count(QLatin1Char('&')), 1) << title.toStdString();
    const QChar letter = title.at(at + 1).toLower();
    EXPECT_FALSE(letters.contains(letter)) << title.toStdString();
    letters.insert(letter);
  }
  EXPECT_EQ(letters.size(), 7);
}

// In the welcome window and in a viewer window: Alt and a title's letter
// open that menu, F10 the first one; Escape closes it again.
TEST_F(WindowKeysTest, MnemonicsAndF10OpenTheMenus) {
  struct Press {
    const char* keys;
    const char* menu;
  };
  const Press presses[] = {
      {"alt+f", "&File"}, {"alt+w", "&Window"}, {"alt+v", "&View"},
      {"alt+h", "&Help"}, {"F10", "&Quenlo"},   {"alt+q", "&Quenlo"},
  };
  open(QStringLiteral("menus.stl"));
  QList<QWidget*> windows{viewer(), showWelcome()};
  for (QWidget* window : windows) {
    SCOPED_TRACE(window->metaObject()->className());
    for (const Press& press : presses) {
      SCOPED_TRACE(press.keys);
      ASSERT_TRUE(focusWindow(window));
      pressKeys(window, QString::fromLatin1(press.keys));
      EXPECT_TRUE(runEventsUntil([&] { return !openMenuTitle().isEmpty(); }));
      EXPECT_EQ(openMenuTitle(), QString::fromLatin1(press.menu));
      // Escape closes the menu, a second one leaves the menu bar.
      pressKeys(window, QStringLiteral("Escape"));
      EXPECT_TRUE(runEventsUntil([&] { return QApplication::activePopupWidget() == nullptr; }));
      pressKeys(window, QStringLiteral("Escape"));
    }
  }
}

// Files opened one after another in one run, the welcome window shown
// between them: their tiles take the Tab
// after "Batch Convert…" newest first, and in the order they show, left to
// right and row by row (five tiles wrap onto a second row).
TEST_F(WindowKeysTest, TabWalksTheTilesAsTheyShowNewestFirst) {
  for (int count : {3, 5}) {
    SCOPED_TRACE(count);
    QStringList opened;
    for (int i = 0; i < count; ++i) {
      // The welcome window is there from the start and shows each file's
      // tile as it comes.
      showWelcome();
      const QString name = QStringLiteral("tile_%1_%2.stl").arg(count).arg(i);
      open(name);
      opened.prepend(folder_.file(name));
    }
    // The viewer goes, so that nothing else takes the keyboard.
    viewer()->close();
    ASSERT_TRUE(runEventsUntil([&] { return delegate_->documents().windows().isEmpty(); }));
    WelcomeWindow* w = showWelcome();
    QList<RecentTile*> tiles = w->tiles();
    ASSERT_GE(tiles.size(), count);
    tiles = tiles.mid(0, count);
    for (int i = 0; i < count; ++i) EXPECT_EQ(tiles[i]->path(), QFile::encodeName(opened[i])) << i;

    // The viewer that just opened may take the activation back once. With
    // no window manager, the X focus may already rest on the welcome window
    // while Qt, told of it as the closed viewer went, named no window active:
    // then no focus event will come, and the window the X server focuses is
    // the active one.
    ASSERT_TRUE(runEventsUntil([&] {
      if (!w->isActiveWindow() && QGuiApplication::focusWindow() == w->windowHandle())
        QApplication::setActiveWindow(w);
      if (!w->isActiveWindow()) {
        w->raise();
        w->activateWindow();
        testing::xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), QString::number(w->winId())});
        return false;
      }
      w->batchButton()->setFocus(Qt::OtherFocusReason);
      return w->batchButton()->hasFocus();
    }));
    QList<QWidget*> walked;
    for (int i = 0; i < count; ++i) {
      pressKeys(w, QStringLiteral("Tab"));
      ASSERT_TRUE(runEventsUntil([&] { return QApplication::focusWidget() != (walked.isEmpty() ? w->batchButton() : walked.last()); }));
      walked << QApplication::focusWidget();
    }
    for (int i = 0; i < count; ++i) EXPECT_EQ(walked[i], tiles[i]) << "stop " << i;
    // As read: each next tile to the right on its row, or first on a lower row.
    for (int i = 1; i < count; ++i) {
      const QPoint before = tiles[i - 1]->mapTo(w, QPoint());
      const QPoint now = tiles[i]->mapTo(w, QPoint());
      EXPECT_TRUE((now.y() == before.y() && now.x() > before.x()) || now.y() > before.y()) << i;
      if (now.y() > before.y()) {
        EXPECT_EQ(now.x(), tiles[0]->mapTo(w, QPoint()).x()) << i;
      }
    }
    if (count == 5) {
      EXPECT_GT(tiles[4]->mapTo(w, QPoint()).y(), tiles[0]->mapTo(w, QPoint()).y()) << "no second row";
    }
    // Shift+Tab walks back.
    pressKeys(w, QStringLiteral("shift+Tab"));
    EXPECT_TRUE(runEventsUntil([&] { return QApplication::focusWidget() == tiles[count - 2]; }));
    w->close();
  }
}

// Return and the keypad's Enter press the focused button or tile.
TEST_F(WindowKeysTest, ReturnAndEnterPressTheWelcomeWindowsButtonsAndTiles) {
  open(QStringLiteral("recent.stl"));
  viewer()->close();
  ASSERT_TRUE(runEventsUntil([&] { return delegate_->documents().windows().isEmpty(); }));
  for (const char* key : {"Return", "KP_Enter"}) {
    SCOPED_TRACE(key);
    WelcomeWindow* w = showWelcome();
    ASSERT_FALSE(w->tiles().isEmpty());

    platform_.dialogs.lastOpen = {};
    w->openButton()->setFocus(Qt::OtherFocusReason);
    pressKeys(w, QString::fromLatin1(key));
    EXPECT_TRUE(runEventsUntil([&] { return platform_.dialogs.lastOpen.title == QStringLiteral("Open"); }));

    w->batchButton()->setFocus(Qt::OtherFocusReason);
    pressKeys(w, QString::fromLatin1(key));
    EXPECT_TRUE(runEventsUntil([&] {
      for (QWidget* top : QApplication::topLevelWidgets())
        if (qobject_cast<BatchWindow*>(top) && top->isVisible()) return true;
      return false;
    }));
    for (QWidget* top : QApplication::topLevelWidgets())
      if (qobject_cast<BatchWindow*>(top)) top->close();

    w = showWelcome();
    w->tiles().first()->setFocus(Qt::OtherFocusReason);
    pressKeys(w, QString::fromLatin1(key));
    EXPECT_TRUE(runEventsUntil([&] { return viewer() != nullptr; }));
    if (viewer()) {
      EXPECT_EQ(viewer()->documents().size(), 1);
      viewer()->close();
    }
    ASSERT_TRUE(runEventsUntil([&] { return delegate_->documents().windows().isEmpty(); }));
  }
}

// The welcome window's "Open Model…", filled with the accent colour, shows
// its focus: a ring in the text colour on the accent, which the same button
// unfocused does not have.
TEST_F(WindowKeysTest, TheFocusedOpenModelButtonShowsItsFocus) {
  WelcomeWindow* w = showWelcome();
  QPushButton* open = w->openButton();
  const QColor ring = open->palette().color(QPalette::HighlightedText);
  const auto ringPixels = [&] {
    const QImage image = open->grab().toImage();
    int count = 0;
    for (int y : {3, 4})
      for (int x = 10; x < image.width() - 10; ++x) {
        const QColor c = image.pixelColor(x, y);
        count += std::abs(c.red() - ring.red()) + std::abs(c.green() - ring.green()) +
                     std::abs(c.blue() - ring.blue()) < 60;
      }
    return count;
  };
  QCursor::setPos(QGuiApplication::primaryScreen()->geometry().bottomRight());
  open->setFocus(Qt::OtherFocusReason);
  ASSERT_TRUE(runEventsUntil([&] { return open->hasFocus(); }));
  const QImage focused = open->grab().toImage();
  EXPECT_GT(ringPixels(), open->width());
  w->batchButton()->setFocus(Qt::OtherFocusReason);
  ASSERT_TRUE(runEventsUntil([&] { return w->batchButton()->hasFocus(); }));
  EXPECT_EQ(ringPixels(), 0);
  EXPECT_NE(open->grab().toImage(), focused);
}

TEST_F(WindowKeysTest, EscapeClosesSettings) {
  delegate_->showSettings();
  SettingsWindow* settings = nullptr;
  ASSERT_TRUE(runEventsUntil([&] {
    for (QWidget* top : QApplication::topLevelWidgets())
      if (auto* s = qobject_cast<SettingsWindow*>(top); s && s->isVisible()) settings = s;
    return settings != nullptr;
  }));
  ASSERT_TRUE(focusWindow(settings));
  // From a picker, closed, and from a toggle.
  const QList<QWidget*> starts{settings->unitsPicker(), settings->gridToggle()};
  for (QWidget* from : starts) {
    if (!settings->isVisible()) delegate_->showSettings();
    ASSERT_TRUE(focusWindow(settings));
    from->setFocus(Qt::OtherFocusReason);
    pressKeys(settings, QStringLiteral("Escape"));
    EXPECT_TRUE(runEventsUntil([&] { return !settings->isVisible(); }));
  }
}

}  // namespace
}  // namespace quenlo::app
