// Real Qt dialogs and icons, driven in a window under a display.
#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QLabel>
#include <QListView>
#include <QMainWindow>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

#include "app/platform/file_dialogs.h"
#include "app/platform/platform_services.h"
#include "app/widgets/icons.h"
#include "tests/app/app_test_support.h"

// The D-Bus library never frees the session-bus connection of Qt's platform
// integration; that block is not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace quenlo::app {
namespace {

using testing::TemporaryFolder;

// The tests find the dialog and its parts with findChild, by type and by object names such as
// "fileNameEdit". Those widgets exist only in Qt's own dialog, so a native one would leave every
// lookup empty.
class DialogEnvironment : public testing::QtApplicationEnvironment {
 public:
  DialogEnvironment() : QtApplicationEnvironment(true) {}
  void SetUp() override {
    // The same dialog on every desktop, whatever platform theme is present.
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    // Runs after the attribute is set, so the attribute already holds during the base class's
    // set-up.
    QtApplicationEnvironment::SetUp();
  }
};

// GoogleTest takes ownership of the environment and deletes it. Registering it in the initializer
// of a global puts it in place before the tests start.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new DialogEnvironment);

// Polls `done` between short rounds of event processing and gives up after 60 seconds. The
// condition is tested before the deadline, so one that already holds returns true without running
// any event, and one met by the last round still counts.
template <class Done>
bool processEventsUntil(Done done) {
  QDeadlineTimer deadline(60'000);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

void touch(const QString& path) {
  QFile file(path);
  // Opening for writing is enough to create the file; it stays empty, as only its name matters to
  // the listing.
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
}

// The names the dialog's file list shows now.
QStringList listedNames(QFileDialog& dialog) {
  // The lookup goes by the object name Qt gives the list inside its dialog. Without such a view or
  // its model the result is an empty list, which fails the caller's comparison.
  auto* view = dialog.findChild<QListView*>("listView");
  if (!view || !view->model()) return {};
  QStringList names;
  // The model is a tree of the file system, so only the rows below the view's root index belong to
  // the folder on show.
  const QModelIndex root = view->rootIndex();
  for (int row = 0; row < view->model()->rowCount(root); ++row)
    names << view->model()->index(row, 0, root).data().toString();
  // Sorting makes the result independent of the view's order. The comparison is case-sensitive, so
  // "MODEL.STL" comes before "folder", and "part.Obj" before "parts.ZIP" because a dot sorts
  // before a letter.
  names.sort();
  return names;
}

// Gives each test an exposed main window as the parent of its dialogs, which is how the tests find
// them again, and an empty folder for files.
class PlatformWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window_.resize(900, 640);
    window_.show();
    // A fatal failure in SetUp skips the test body, so no dialog is opened on a window that never
    // appeared.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window_, testing::windowWaitMs));
  }

  QFileDialog* openDialog() {
    QFileDialog* dialog = nullptr;
    // The result of the wait is dropped, so after a timeout without a dialog the caller gets null
    // and has to check for it.
    processEventsUntil([&] {
      dialog = window_.findChild<QFileDialog*>();
      return dialog && dialog->isVisible();
    });
    return dialog;
  }

  void saveScreenshot(QWidget& widget, const char* name) {
    // Images are saved only when the variable names a folder, and a failed save does not fail the
    // test.
    if (const char* folder = std::getenv("QUENLO_SCREENSHOT_DIR"))
      widget.grab().save(QString::fromLocal8Bit(folder) + "/" + name);
  }

  QMainWindow window_;
  TemporaryFolder files_;
};

TEST_F(PlatformWindowTest, OpenDialogListsModelsInAnyLetterCase) {
  // "model.stl.bak" holds a model suffix in the middle, so the filter has to match at the end of
  // the name; "notes.txt" has none at all. Both must be absent from the list below.
  for (const char* name :
       {"MODEL.STL", "part.Obj", "scan.ply", "plate.3MF", "parts.ZIP", "kit.zip", "notes.txt", "model.stl.bak"})
    touch(files_.file(name));
  // Folders stay listed although no name pattern matches them.
  QDir(files_.path()).mkdir("folder");

  std::optional<QStringList> chosen;
  OpenFilesRequest request{QStringLiteral("Open"), files_.path(), {modelFileFilter()}, true};
  platformServices().dialogs->openFiles(&window_, request, [&](QStringList files) { chosen = files; });
  EXPECT_FALSE(chosen) << "a window-modal dialog answers later";
  // The dialog exists at once; its folder listing arrives later, from
  // another thread, and ends with directoryLoaded.
  auto* files = window_.findChild<QFileSystemModel*>();
  ASSERT_NE(files, nullptr);
  bool listed = false;
  // Connected before this test runs the event loop, so a listing delivered through that loop is
  // not missed.
  QObject::connect(files, &QFileSystemModel::directoryLoaded, [&](const QString& path) {
    // The signal can come for other folders too. Comparing as QDir ignores differences in spelling
    // such as a trailing slash, and once set the flag stays set, even if the listing arrives while
    // openDialog is still waiting.
    listed = listed || QDir(path) == QDir(files_.path());
  });
  QFileDialog* dialog = openDialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
  ASSERT_TRUE(processEventsUntil([&] { return listed; }));
  EXPECT_EQ(listedNames(*dialog),
            (QStringList{"MODEL.STL", "folder", "kit.zip", "part.Obj", "parts.ZIP", "plate.3MF", "scan.ply"}));
  EXPECT_TRUE(dialog->nameFilters().first().contains(QStringLiteral("*.[zZ][iI][pP]")));
  saveScreenshot(*dialog, "open_dialog.png");

  auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
  ASSERT_NE(name, nullptr);
  // A bare name is resolved against the dialog's folder, and the answer below is the full path.
  name->setText("MODEL.STL");
  QTest::keyClick(name, Qt::Key_Return);
  ASSERT_TRUE(processEventsUntil([&] { return chosen.has_value(); }));
  EXPECT_EQ(*chosen, QStringList{files_.file("MODEL.STL")});
}

TEST_F(PlatformWindowTest, SaveDialogSuggestsTheNameAndReturnsTheCheckBox) {
  // The outer optional tells whether the callback ran at all, the inner one whether the user chose
  // a file or cancelled.
  std::optional<std::optional<SaveFileChoice>> answer;
  SaveFileRequest request;
  request.title = QStringLiteral("Save Image");
  request.directory = files_.path();
  // The extra dot checks that the suggestion is not cut at its first suffix.
  request.suggestedName = QStringLiteral("bracket.final.png");
  request.filters = {FileFilter{QStringLiteral("PNG Image"), {QStringLiteral("png")}}};
  request.defaultSuffix = QStringLiteral("png");
  request.checkBoxText = QStringLiteral("Transparent background");
  platformServices().dialogs->saveFile(&window_, request,
                                       [&](std::optional<SaveFileChoice> choice) { answer = choice; });
  QFileDialog* dialog = openDialog();
  ASSERT_NE(dialog, nullptr);
  auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->text(), QStringLiteral("bracket.final.png"));
  auto* box = dialog->findChild<QCheckBox*>();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->text(), QStringLiteral("Transparent background"));
  EXPECT_FALSE(box->isChecked());
  // A check box reacts only on its indicator and label, not over its full stretched width, so the
  // click goes near the left edge instead of the centre.
  QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
  EXPECT_TRUE(box->isChecked());
  saveScreenshot(*dialog, "save_dialog.png");
  // Typed without a suffix: the default suffix turns "view" into the "view.png" expected below.
  name->setText("view");
  QTest::keyClick(name, Qt::Key_Return);
  ASSERT_TRUE(processEventsUntil([&] { return answer.has_value(); }));
  ASSERT_TRUE(answer->has_value());
  EXPECT_EQ((*answer)->path, files_.file("view.png"));
  EXPECT_TRUE((*answer)->checkBoxChecked);
}

TEST_F(PlatformWindowTest, CancelledDialogsAnswerNothing) {
  // Two levels again: after Escape the outer value is set, as the callback ran, and the inner one
  // is empty.
  std::optional<std::optional<QString>> folder;
  FolderRequest request{QStringLiteral("Choose"), files_.path(), QStringLiteral("Choose Input")};
  platformServices().dialogs->chooseFolder(&window_, request, [&](std::optional<QString> f) { folder = f; });
  QFileDialog* dialog = openDialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);
  EXPECT_EQ(dialog->labelText(QFileDialog::Accept), QStringLiteral("Choose Input"));
  QTest::keyClick(dialog, Qt::Key_Escape);
  ASSERT_TRUE(processEventsUntil([&] { return folder.has_value(); }));
  EXPECT_FALSE(folder->has_value());
}

TEST_F(PlatformWindowTest, ErrorAlertIsWindowModalAndShowsDataAsPlainText) {
  // The details contain markup and an ampersand. Shown as rich text, the tags would vanish and the
  // name would turn bold.
  platformServices().alerts->showError(&window_, QStringLiteral("The image could not be written."),
                                       QStringLiteral("<b>bracket</b> & \u201Cpart\u201D.png"));
  QMessageBox* box = nullptr;
  ASSERT_TRUE(processEventsUntil([&] {
    box = window_.findChild<QMessageBox*>();
    return box && box->isVisible();
  }));
  EXPECT_EQ(box->windowModality(), Qt::WindowModal);
  EXPECT_EQ(box->text(), QStringLiteral("The image could not be written."));
  EXPECT_EQ(box->textFormat(), Qt::PlainText);
  // Qt keeps the informative text in a label of its own, so its format is checked apart from that
  // of the main text.
  auto* details = box->findChild<QLabel*>("qt_msgbox_informativelabel");
  ASSERT_NE(details, nullptr);
  EXPECT_EQ(details->textFormat(), Qt::PlainText);
  EXPECT_EQ(details->text(), QStringLiteral("<b>bracket</b> & \u201Cpart\u201D.png"));
  saveScreenshot(*box, "error_alert.png");
  // QPointer turns null when the box is destroyed, so the wait below never touches a deleted
  // object.
  QPointer<QMessageBox> guard(box);
  QTest::keyClick(box, Qt::Key_Return);
  ASSERT_TRUE(processEventsUntil([&] { return guard.isNull(); })) << "the box deletes itself";
}

TEST_F(PlatformWindowTest, ClipboardTakesPlainText) {
  platformServices().clipboard->setText(QStringLiteral("Size: 20.00 \u00D7 15.50 \u00D7 8.25 mm\n"));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("Size: 20.00 \u00D7 15.50 \u00D7 8.25 mm\n"));
}

TEST(NameFilterText, MatchesEveryLetterCase) {
  EXPECT_EQ(nameFilterText(modelFileFilter()),
            QStringLiteral("3D Models (*.[sS][tT][lL] *.[oO][bB][jJ] *.[pP][lL][yY] *.3[mM][fF] *.[zZ][iI][pP])"));
  // With false the patterns are plain lower case. In the form above, the digit of "3mf" has no
  // second case and stays without brackets.
  EXPECT_EQ(nameFilterText(modelFileFilter(), false), QStringLiteral("3D Models (*.stl *.obj *.ply *.3mf *.zip)"));
}

// The share of pixels that any paint covered.
double coverage(const QImage& image) {
  // Partly transparent pixels count in full: 64 touched pixels in a 16 by 16 image give 0.25.
  int covered = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) covered += qAlpha(image.pixel(x, y)) > 0;
  return double(covered) / (image.width() * image.height());
}

TEST(Icons, EverySymbolRendersAtSmallAndLargeSizes) {
  // Each symbol gets a column 120 pixels wide: the 112-pixel drawing with a margin of 4 above, and
  // the normal and disabled 16-pixel icons below, starting at y = 124.
  QImage sheet(kAllSymbols.size() * 120, 240, QImage::Format_ARGB32_Premultiplied);
  sheet.fill(QColor(0xf4, 0xf4, 0xf2));
  QPainter painter(&sheet);
  int column = 0;
  for (const Symbol symbol : kAllSymbols) {
    SCOPED_TRACE(symbolResource(symbol).toStdString());
    EXPECT_TRUE(QFile::exists(symbolResource(symbol)));
    for (const int size : {16, 112}) {
      const QImage image = symbolPixmap(symbol, size, QColor(0xF0, 0x8A, 0x24)).toImage();
      ASSERT_EQ(image.size(), QSize(size, size));
      const double covered = coverage(image);
      // The two bounds reject an empty image and a solid block. At 16 by 16, 6 to 243 of the 256
      // pixels must be covered.
      EXPECT_GT(covered, 0.02) << size;
      EXPECT_LT(covered, 0.95) << size;
      // Every covered pixel has the tint's hue: opaque pixels are exactly it.
      for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
          if (qAlpha(image.pixel(x, y)) == 255) {
            // Only opaque pixels are compared, because the colour of a partly transparent edge
            // pixel can be off by rounding.
            ASSERT_EQ(image.pixel(x, y), qRgb(0xF0, 0x8A, 0x24));
          }
    }
    const QIcon icon = symbolIcon(symbol);
    EXPECT_FALSE(icon.isNull());
    EXPECT_GT(coverage(icon.pixmap(16, 16).toImage()), 0.02);
    painter.drawPixmap(column * 120 + 4, 4, symbolPixmap(symbol, 112, Qt::black));
    painter.drawPixmap(column * 120 + 4, 124, icon.pixmap(16, 16, QIcon::Normal));
    painter.drawPixmap(column * 120 + 24, 124, icon.pixmap(16, 16, QIcon::Disabled));
    ++column;
  }
  painter.end();
  if (const char* folder = std::getenv("QUENLO_SCREENSHOT_DIR"))
    sheet.save(QString::fromLocal8Bit(folder) + "/symbols.png");
}

TEST(Icons, AppIconRendersInItsOwnColours) {
  const QIcon icon = appIcon();
  ASSERT_FALSE(icon.isNull());
  for (const int size : {16, 112}) {
    const QImage image = icon.pixmap(size, size).toImage();
    ASSERT_EQ(image.size(), QSize(size, size));
    EXPECT_GT(coverage(image), 0.5) << size;
    // The orange of the cube is there.
    bool orange = false;
    for (int y = 0; y < size && !orange; ++y)
      for (int x = 0; x < size && !orange; ++x) {
        const QColor c = image.pixelColor(x, y);
        // A range rather than one colour, so shading and scaling may shift it: (240, 138, 36)
        // passes, while white fails on green and blue. One matching pixel is enough and ends both
        // loops.
        orange = c.red() > 180 && c.green() > 90 && c.green() < 180 && c.blue() < 90;
      }
    EXPECT_TRUE(orange) << size;
  }
  if (const char* folder = std::getenv("QUENLO_SCREENSHOT_DIR"))
    icon.pixmap(112, 112).save(QString::fromLocal8Bit(folder) + "/app_icon.png");
}

}  // namespace
}  // namespace quenlo::app
