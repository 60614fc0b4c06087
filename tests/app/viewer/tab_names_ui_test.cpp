// The names on a viewer window's tabs when many files that share a
// beginning are open (as a batch writes them: tor_00_ply.3mf,
// tor_00_stl.3mf, ...), in the real window at 1100 and at 1920 pixels: the
// bar scrolls, every tab shows its whole name, or, for a name over the
// widest a tab shows, the part that tells it apart from the others; no two
// tabs read alike, and every text lies wholly inside its tab.
#include <QApplication>
#include <QFile>
#include <QFontMetrics>
#include <QSet>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include "app/app_delegate.h"
#include "app/base/app_settings.h"
#include "app/viewer/document_controller.h"
#include "app/viewer/viewer_window.h"
#include "tests/app/app_test_support.h"
#include "tests/app/display_sync.h"
#include "tests/app/viewer_test_support.h"
#include "tests/render/widget_gl_application.h"

// The D-Bus library never frees the session-bus connection of Qt's platform
// integration; that block is not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace quenlo::app {
namespace {

using testing::runEventsUntil;
using testing::saveShot;
using testing::syncWithDisplay;
using testing::TemporaryFolder;

const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new render::testing::WidgetGlApplication("quenlo-tab-names-test"));

// 27 names: 9 numbers times 3 formats, between a stem and a tail.
QStringList batchNames(const QString& stem, const QString& tail) {
  QStringList names;
  for (int i = 0; i < 9; ++i)
    for (const char* format : {"ply", "stl", "obj"})
      names << QStringLiteral("%1_%2_%3%4").arg(stem).arg(i, 2, 10, QLatin1Char('0')).arg(QLatin1String(format), tail);
  return names;
}

TEST(TabNamesTest, ManyNamesThatShareABeginningStayApart) {
  struct Case {
    const char* what;
    QStringList names;
    int windowWidth;
  };
  const QStringList shortNames = batchNames(QStringLiteral("tor"), QStringLiteral(".3mf"));
  const QStringList longNames =
      batchNames(QStringLiteral("enclosure_lid_for_the_weather_station"), QStringLiteral("_final_print.3mf"));
  const Case cases[] = {
      {"short names, 1100 px", shortNames, 1100},
      {"short names, 1920 px", shortNames, 1920},
      {"long names, 1100 px", longNames, 1100},
      {"long names, 1920 px", longNames, 1920},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::SettingsFixture fixture;
    TemporaryFolder folder;
    AppDelegate delegate(fixture.settings(), fixture.settings().store());
    QList<QByteArray> paths;
    for (const QString& name : c.names) {
      QFile file(folder.file(name));
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      file.write("x");
      paths << QFile::encodeName(file.fileName());
    }
    DocumentController& documents = delegate.documents();
    documents.openFiles(paths);
    ASSERT_TRUE(runEventsUntil([&] { return !documents.isOpening(); }));
    ViewerWindow* window = documents.windows().value(0);
    ASSERT_TRUE(window);
    window->resize(c.windowWidth, ViewerWindow::defaultHeight);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window, testing::windowWaitMs));
    ASSERT_TRUE(syncWithDisplay(window));
    QTabBar* bar = window->tabs()->tabBar();
    ASSERT_EQ(bar->count(), c.names.size());
    ASSERT_TRUE(runEventsUntil([&] { return bar->isVisible() && window->width() == c.windowWidth; }));
    QCoreApplication::processEvents();

    // The 27 tabs are wider together than the window: the bar scrolls.
    bool arrows = false;
    for (QToolButton* arrow : bar->findChildren<QToolButton*>()) arrows = arrows || arrow->isVisible();
    EXPECT_TRUE(arrows);
    const QFontMetrics metrics = bar->fontMetrics();
    QSet<QString> texts;
    for (int i = 0; i < bar->count(); ++i) {
      const QString name = c.names[i];
      const QString text = bar->tabText(i);
      SCOPED_TRACE(text.toStdString());
      texts.insert(text);
      if (metrics.horizontalAdvance(name) <= ViewerWindow::maximumTabTextWidth) {
        EXPECT_EQ(text, name);
      } else {
        // Shortened to the widest a tab shows, keeping where the names differ
        // (the number and the format).
        EXPECT_TRUE(text.contains(QChar(0x2026)));
        EXPECT_LE(metrics.horizontalAdvance(text), ViewerWindow::maximumTabTextWidth);
        EXPECT_TRUE(text.contains(name.mid(name.indexOf(QStringLiteral("_station_")) + 9, 6)));
      }
      // The text lies wholly inside its tab.
      EXPECT_GE(bar->tabRect(i).width(), metrics.horizontalAdvance(text));
      EXPECT_EQ(bar->accessibleTabName(i), name);
    }
    EXPECT_EQ(texts.size(), c.names.size()) << "two tabs read alike";
    saveShot(window, QStringLiteral("tab-names-%1-%2.png").arg(c.names.first().size()).arg(c.windowWidth));
    window->close();
    ASSERT_TRUE(runEventsUntil([&] { return documents.windows().isEmpty(); }));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

}  // namespace
}  // namespace quenlo::app
