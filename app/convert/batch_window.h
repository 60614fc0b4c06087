// The "Batch Convert" window: the form of a batch (folders, conversion,
// thumbnails, report, source unit, overwrite policy), Start and Stop, the
// progress bar with the current file while a batch runs, and the summary of
// the last run with its failures and warnings.
//
// 640 × 680 at first, so the whole form shows without scrolling also on a
// 1366 × 768 screen; resizable down to 560 × 480 (the form scrolls; Start
// and the status stay below it, so at scale 2 a 1080-pixel-high screen
// still holds them all); its geometry is kept
// under "geometry/BatchWindow". The application makes it once and keeps it:
// closing (or Escape while no batch runs) only hides it, so reopening shows
// the same form and the same run. Its first frame fits the screen. Start
// and Stop are two buttons in one place, each named so from the start: no
// focused button is renamed. While a batch runs the window holds the
// keyboard (Tab reaches Stop); when it ends, Start takes it. For half a
// second after a batch ends, Start ignores clicks: they were meant for
// Stop.
#pragma once

#include <QMainWindow>

#include "app/convert/batch_job_model.h"

class QCheckBox;
class QComboBox;
class QFormLayout;
class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QSettings;
class QVBoxLayout;

namespace quenlo::app {

class LateClickGuard;
class NumberField;

class BatchWindow final : public QMainWindow {
  Q_OBJECT

 public:
  static constexpr int defaultWidth = 640;
  static constexpr int defaultHeight = 680;
  static constexpr int minimumWidth = 560;
  static constexpr int minimumHeight = 480;
  static constexpr int failureListHeight = 90;
  static constexpr const char* geometryKey = "geometry/BatchWindow";

  BatchWindow(AppSettings& settings, BatchJobModel::Services services = {},
              QWidget* parent = nullptr);
  ~BatchWindow() override;

  BatchJobModel& job() { return job_; }
  void setVisible(bool visible) override;

  // For tests and tools.
  QLabel* inputPathLabel() const { return inputPath_; }
  QLabel* outputPathLabel() const { return outputPath_; }
  QPushButton* chooseInputButton() const { return chooseInput_; }
  QPushButton* chooseOutputButton() const { return chooseOutput_; }
  QCheckBox* recursiveBox() const { return recursive_; }
  QLabel* countLabel() const { return count_; }
  QCheckBox* convertBox() const { return convert_; }
  QComboBox* formatPicker() const { return format_; }
  NumberField* percentField() const { return percent_; }
  QCheckBox* simplifyBox() const { return simplify_; }
  QComboBox* maxTrianglesPicker() const { return maxTriangles_; }
  QCheckBox* placeOnBedBox() const { return placeOnBed_; }
  QCheckBox* thumbnailsBox() const { return thumbnails_; }
  QComboBox* sizePicker() const { return size_; }
  QCheckBox* transparentBox() const { return transparent_; }
  QCheckBox* reportBox() const { return report_; }
  QComboBox* sourceUnitPicker() const { return sourceUnit_; }
  QComboBox* overwritePicker() const { return overwrite_; }
  QWidget* form() const { return form_; }
  QProgressBar* progressBar() const { return progress_; }
  QLabel* currentFileLabel() const { return currentFile_; }
  QWidget* summaryArea() const { return summary_; }
  // Start, or Stop while a batch runs: the one shown.
  QPushButton* actionButton() const;
  QPushButton* startButton() const { return start_; }
  QPushButton* stopButton() const { return stop_; }
  QPushButton* showInFolderButton() const { return showInFolder_; }
  // The texts the summary shows now, top to bottom; with `evenHidden`,
  // also while it is hidden.
  QStringList summaryTexts(bool evenHidden = false) const;
  // What a screen reader is told of the last summary.
  QString summaryAnnouncement() const;

  // "1 model found", "N models found".
  static QString countText(int64_t count, const QLocale& locale);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void build();
  void refresh();
  void rebuildSummary();

  BatchJobModel job_;
  QSettings* store_;
  QWidget* form_ = nullptr;
  QLabel* inputPath_ = nullptr;
  QPushButton* chooseInput_ = nullptr;
  QCheckBox* recursive_ = nullptr;
  QWidget* countArea_ = nullptr;
  QLabel* count_ = nullptr;
  QLabel* outputPath_ = nullptr;
  QPushButton* chooseOutput_ = nullptr;
  QFormLayout* foldersLayout_ = nullptr;
  QCheckBox* convert_ = nullptr;
  QFormLayout* convertLayout_ = nullptr;
  QComboBox* format_ = nullptr;
  QWidget* scaleRow_ = nullptr;
  NumberField* percent_ = nullptr;
  QCheckBox* simplify_ = nullptr;
  QComboBox* maxTriangles_ = nullptr;
  QCheckBox* placeOnBed_ = nullptr;
  QCheckBox* thumbnails_ = nullptr;
  QFormLayout* thumbnailsLayout_ = nullptr;
  QComboBox* size_ = nullptr;
  QCheckBox* transparent_ = nullptr;
  QCheckBox* report_ = nullptr;
  QComboBox* sourceUnit_ = nullptr;
  QComboBox* overwrite_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QLabel* currentFile_ = nullptr;
  QWidget* summary_ = nullptr;
  QVBoxLayout* summaryLayout_ = nullptr;
  QPushButton* showInFolder_ = nullptr;
  QPushButton* start_ = nullptr;
  QPushButton* stop_ = nullptr;
  LateClickGuard* startGuard_ = nullptr;
  // Whether the last refresh saw a run; the keyboard moves when it changes.
  bool sawRunning_ = false;
  const core::BatchSummary* shownSummary_ = nullptr;
  bool placed_ = false;
};

}  // namespace quenlo::app
