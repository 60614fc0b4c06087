// Every window of the application, and the preview window, opens within the
// screen it opens on, whatever the screen's size and scale factor: the real
// programs on screens of their own (1024 × 768 and 1920 × 1080, at scale
// factors 1, 1.5 and 2) with a window manager that frames them, so the
// title bar counts. A frame larger than the screen is shrunk to it unless
// the window's minimum does not fit, and then its title bar stays on the
// screen; a first frame that fits is centred. A frame remembered on a large
// screen is brought onto a small one.
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "tests/app/app_test_support.h"
#include "tests/app/windows/desktop_session.h"

// The session bus library keeps a buffer until exit.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace quenlo::app {
namespace {

using testing::DesktopSession;
using testing::TemporaryFolder;

const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new testing::QtApplicationEnvironment(false));

const QString quenlo = QStringLiteral(QUENLO_EXECUTABLE);
const QString preview = QStringLiteral(QUENLO_PREVIEW_EXECUTABLE);

QString describe(const QRect& r) {
  return QStringLiteral("%1,%2 %3×%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// The frame lies on the screen, or, when the minimum is too large for it,
// is at its minimum in that direction with the top left corner on the
// screen; a first frame that fits is centred (within a pixel of rounding
// at fractional scales).
void expectFits(const DesktopSession::Frame& f, const QRect& screen, bool centred, const QString& what) {
  SCOPED_TRACE((what + QStringLiteral(": frame ") + describe(f.frame) + QStringLiteral(", minimum %1×%2")
                                                                             .arg(f.minimumFrame.width())
                                                                             .arg(f.minimumFrame.height()))
                   .toStdString());
  const bool widthFits = f.minimumFrame.width() <= screen.width();
  const bool heightFits = f.minimumFrame.height() <= screen.height();
  EXPECT_GE(f.frame.left(), screen.left());
  EXPECT_GE(f.frame.top(), screen.top());
  if (widthFits) {
    EXPECT_LE(f.frame.right(), screen.right());
  } else {
    // At its minimum: the one its layout needs, which may be a little above
    // the one the window manager is told.
    EXPECT_LE(f.frame.width(), f.minimumFrame.width() + 16);
    EXPECT_LE(f.frame.left(), screen.left() + 1);
  }
  if (heightFits) {
    EXPECT_LE(f.frame.bottom(), screen.bottom());
  } else {
    EXPECT_LE(f.frame.height(), f.minimumFrame.height() + 16);
    EXPECT_LE(f.frame.top(), screen.top() + 1);
  }
  if (centred && widthFits) {
    EXPECT_LE(std::abs((f.frame.left() - screen.left()) - (screen.right() - f.frame.right())), 3);
  }
  if (centred && heightFits) {
    EXPECT_LE(std::abs((f.frame.top() - screen.top()) - (screen.bottom() - f.frame.bottom())), 3);
  }
}

struct Screen {
  QSize size;
  const char* scale;
};

void PrintTo(const Screen& screen, std::ostream* out) {
  *out << screen.size.width() << "x" << screen.size.height() << " at scale " << screen.scale;
}

class WindowFramesTest : public ::testing::TestWithParam<Screen> {
 protected:
  // A small model of the test's own, by a name that no title else has.
  QString writeModel() {
    const QString path = folder_.file(QStringLiteral("framed_part.stl"));
    QFile::remove(path);
    EXPECT_TRUE(QFile::copy(QStringLiteral(QUENLO_SOURCE_DIR "/samples/calibration_cube.stl"), path));
    return path;
  }
  QProcessEnvironment scaled() const {
    QProcessEnvironment extra;
    extra.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::fromLatin1(GetParam().scale));
    return extra;
  }
  TemporaryFolder folder_;
};

// The viewer, Settings, the batch window, the export sheet, the welcome
// window and the preview, as keys open them.
TEST_P(WindowFramesTest, EveryFirstFrameLiesOnTheScreen) {
  DesktopSession desktop(GetParam().size, folder_);
  ASSERT_TRUE(desktop.isRunning());
  const QRect screen = desktop.screen();
  const QString model = writeModel();
  desktop.launch(quenlo, {model}, QStringLiteral("quenlo"), scaled());

  struct Step {
    const char* what;
    const char* keys;   // opens the window ("" for the viewer itself)
    const char* title;  // a regular expression
    bool centred;
  };
  const Step steps[] = {
      {"viewer", "", "^framed_part\\.stl", true},
      {"settings", "ctrl+comma", "^Settings", true},
      {"batch", "ctrl+shift+b", "^Batch Convert", true},
      // The sheet is placed over its window, not centred on the screen.
      {"export sheet", "ctrl+shift+e", "^Export", false},
      {"welcome", "ctrl+shift+1", "^Quenlo for Linux$", true},
  };
  const QString viewer = QStringLiteral("^framed_part\\.stl");
  for (const Step& step : steps) {
    if (*step.keys) {
      // Each window opens from the viewer, the one before it closed.
      const QString id = desktop.waitForWindow(viewer);
      ASSERT_FALSE(id.isEmpty());
      desktop.run(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), id});
      desktop.keys(QString::fromLatin1(step.keys));
    }
    const std::optional<DesktopSession::Frame> frame = desktop.settledFrame(QString::fromLatin1(step.title));
    ASSERT_TRUE(frame) << step.what;
    expectFits(*frame, screen, step.centred, QString::fromLatin1(step.what));
    // The batch window's least frame fits a 1080-pixel-high screen at any
    // of these scales, so its whole frame lies on it, Start (at the foot of
    // the window, below the form that scrolls) included.
    if (std::string(step.what) == "batch" && screen.height() >= 1080) {
      EXPECT_LE(frame->minimumFrame.height(), screen.height()) << "scale " << GetParam().scale;
      EXPECT_LE(frame->frame.bottom(), screen.bottom()) << "Start lies below the screen";
    }
    if (*step.keys) desktop.keys(QStringLiteral("Escape"));
    if (std::string(step.what) == "welcome") {
      desktop.run(QStringLiteral("xdotool"),
                  {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                   QString::fromLatin1(step.title), QStringLiteral("windowclose")});
    }
  }

  desktop.launch(preview, {model}, QStringLiteral("preview"), scaled());
  const std::optional<DesktopSession::Frame> shown = desktop.settledFrame(QStringLiteral("^framed_part\\.stl$"));
  ASSERT_TRUE(shown);
  expectFits(*shown, screen, true, QStringLiteral("preview"));
}

INSTANTIATE_TEST_SUITE_P(Screens, WindowFramesTest,
                         ::testing::Values(Screen{{1024, 768}, "1"}, Screen{{1024, 768}, "2"},
                                           Screen{{1920, 1080}, "1.5"}, Screen{{1920, 1080}, "2"}),
                         [](const ::testing::TestParamInfo<Screen>& info) {
                           return QStringLiteral("%1x%2_scale_%3")
                               .arg(info.param.size.width())
                               .arg(info.param.size.height())
                               .arg(QString::fromLatin1(info.param.scale).replace(QLatin1Char('.'), QLatin1Char('_')))
                               .toStdString();
                         });

// Frames remembered on a large screen (the viewer made larger than the
// small screen, the batch window moved to its far corner) come onto a small
// screen when the program starts there with the same settings.
TEST(RememberedFrames, ComeOntoASmallerScreen) {
  TemporaryFolder folder;
  const QString model = folder.file(QStringLiteral("framed_part.stl"));
  ASSERT_TRUE(QFile::copy(QStringLiteral(QUENLO_SOURCE_DIR "/samples/calibration_cube.stl"), model));
  {
    DesktopSession large(QSize(1920, 1080), folder);
    ASSERT_TRUE(large.isRunning());
    QProcess* program = large.launch(quenlo, {model}, QStringLiteral("quenlo"));
    std::optional<DesktopSession::Frame> frame = large.settledFrame(QStringLiteral("^framed_part\\.stl"));
    ASSERT_TRUE(frame);
    const QString viewer = large.windowId(QStringLiteral("^framed_part\\.stl"));
    large.run(QStringLiteral("xdotool"), {QStringLiteral("windowsize"), QStringLiteral("--sync"), viewer,
                                         QStringLiteral("1700"), QStringLiteral("1000")});
    large.run(QStringLiteral("xdotool"), {QStringLiteral("windowmove"), QStringLiteral("--sync"), viewer,
                                         QStringLiteral("150"), QStringLiteral("40")});
    large.run(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), viewer});
    large.keys(QStringLiteral("ctrl+shift+b"));
    ASSERT_TRUE(large.settledFrame(QStringLiteral("^Batch Convert")));
    const QString batch = large.windowId(QStringLiteral("^Batch Convert"));
    large.run(QStringLiteral("xdotool"), {QStringLiteral("windowmove"), QStringLiteral("--sync"), batch,
                                         QStringLiteral("1250"), QStringLiteral("380")});
    frame = large.settledFrame(QStringLiteral("^Batch Convert"));
    ASSERT_TRUE(frame);
    ASSERT_GT(frame->frame.right(), 1024) << describe(frame->frame).toStdString();
    large.keys(QStringLiteral("Escape"));  // the batch window's frame is kept as it closes
    large.run(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), viewer});
    frame = large.settledFrame(QStringLiteral("^framed_part\\.stl"));
    ASSERT_TRUE(frame);
    ASSERT_GT(frame->frame.width(), 1024) << describe(frame->frame).toStdString();
    large.keys(QStringLiteral("ctrl+q"));
    ASSERT_TRUE(program->waitForFinished(120'000));
  }
  DesktopSession small(QSize(1024, 768), folder);
  ASSERT_TRUE(small.isRunning());
  small.launch(quenlo, {model}, QStringLiteral("quenlo"));
  const std::optional<DesktopSession::Frame> viewer = small.settledFrame(QStringLiteral("^framed_part\\.stl"));
  ASSERT_TRUE(viewer);
  expectFits(*viewer, small.screen(), false, QStringLiteral("remembered viewer"));
  small.run(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"),
                                       small.waitForWindow(QStringLiteral("^framed_part\\.stl"))});
  small.keys(QStringLiteral("ctrl+shift+b"));
  const std::optional<DesktopSession::Frame> batch = small.settledFrame(QStringLiteral("^Batch Convert"));
  ASSERT_TRUE(batch);
  expectFits(*batch, small.screen(), false, QStringLiteral("remembered batch window"));
}

}  // namespace
}  // namespace quenlo::app
