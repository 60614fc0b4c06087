// The export sheet of a viewer window: a window-modal dialog, 480 pixels
// wide, over the window, made anew each time the document's showExport turns
// true and deleted when it closes (which sets showExport back to false).
//
// The form (format; size by percentage or to a size along an axis, with the
// new size and the unit note; reduction, placement and file colours) is
// disabled while a conversion runs. Under it: the progress bar, the result
// line with "Show in Folder", the error in red, and the buttons: only
// "Cancel" while running; otherwise "Done" (after a result) or "Cancel",
// then "Export…", the default button. Escape and the title bar's close
// button cancel a running conversion and close the sheet otherwise. For half
// a second after a conversion ends, Export… ignores clicks: they were meant
// for Cancel. The sheet stays on the screen as it grows.
#pragma once

#include <QDialog>
#include <QPointer>

#include "app/convert/export_model.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QFormLayout;
class QGroupBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QSlider;
class QVBoxLayout;

namespace quenlo::app {

class LateClickGuard;
class NumberField;
class ViewerActions;

class ExportSheet final : public QDialog {
  Q_OBJECT

 public:
  static constexpr int sheetWidth = 480;

  ExportSheet(ViewerModel& viewer, ViewerActions& actions, AppSettings& settings,
              QWidget* window, ExportModel::Services services = {});
  ~ExportSheet() override;

  // Makes the sheet over `window`, fills in its starting values and opens it.
  static ExportSheet* present(ViewerModel& viewer, ViewerActions& actions, AppSettings& settings,
                              QWidget* window, ExportModel::Services services = {});

  ExportModel& model() { return model_; }

  // For tests and tools.
  QComboBox* formatPicker() const { return format_; }
  QRadioButton* percentButton() const { return byPercent_; }
  QRadioButton* fitButton() const { return toSize_; }
  NumberField* percentField() const { return percent_; }
  QComboBox* axisPicker() const { return axis_; }
  NumberField* sizeField() const { return fitValue_; }
  QLabel* sizeUnitLabel() const { return fitUnit_; }
  QLabel* newSizeLabel() const { return newSize_; }
  QLabel* unitNoteLabel() const { return unitNote_; }
  QCheckBox* simplifyBox() const { return simplify_; }
  QSlider* keepSlider() const { return keepSlider_; }
  QLabel* keepCaptionLabel() const { return keepCaption_; }
  QCheckBox* placeOnBedBox() const { return placeOnBed_; }
  QCheckBox* keepColorsBox() const { return keepColors_; }
  QProgressBar* progressBar() const { return progress_; }
  QLabel* resultLabel() const { return resultText_; }
  QPushButton* showInFolderButton() const { return showInFolder_; }
  QLabel* errorLabel() const { return errorText_; }
  // "Cancel", or "Done" after a save: the one on show.
  QPushButton* closeButton() const;
  QPushButton* exportButton() const { return export_; }
  LateClickGuard* exportGuard() const { return exportGuard_; }
  QWidget* form() const { return form_; }
  // The area of the result line and the error, read out when it appears.
  QWidget* outcomeArea() const { return outcome_; }

  void reject() override;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void build();
  void refresh();
  void fitToContent();

  ExportModel model_;
  QPointer<ViewerActions> actions_;
  QWidget* form_ = nullptr;
  QComboBox* format_ = nullptr;
  QRadioButton* byPercent_ = nullptr;
  QRadioButton* toSize_ = nullptr;
  QWidget* percentRow_ = nullptr;
  NumberField* percent_ = nullptr;
  QWidget* fitRow_ = nullptr;
  QComboBox* axis_ = nullptr;
  NumberField* fitValue_ = nullptr;
  QLabel* fitUnit_ = nullptr;
  QFormLayout* sizeLayout_ = nullptr;
  QLabel* newSize_ = nullptr;
  QLabel* unitNote_ = nullptr;
  QCheckBox* simplify_ = nullptr;
  QVBoxLayout* optionsLayout_ = nullptr;
  QWidget* keepRow_ = nullptr;
  QSlider* keepSlider_ = nullptr;
  QLabel* keepValue_ = nullptr;
  QLabel* keepCaption_ = nullptr;
  QCheckBox* placeOnBed_ = nullptr;
  QCheckBox* keepColors_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QWidget* outcome_ = nullptr;
  QWidget* resultRow_ = nullptr;
  QLabel* resultIcon_ = nullptr;
  QLabel* resultText_ = nullptr;
  QPushButton* showInFolder_ = nullptr;
  QLabel* errorText_ = nullptr;
  QPushButton* close_ = nullptr;
  QPushButton* done_ = nullptr;
  QPushButton* export_ = nullptr;
  LateClickGuard* exportGuard_ = nullptr;
  bool sawRunning_ = false;
};

}  // namespace quenlo::app
