// The inspector column of a viewer tab: the model's size in the display
// unit, the print estimate with editable filament settings, the mesh facts
// and warnings, "Copy Print Report" and "Filament Defaults…". Before a model
// has loaded, and after a failed load, it shows only "No Model".
//
// It keeps no state of its own: it shows InspectorModel::rows of the tab's
// ViewerModel at every change of the model or the settings, and every edit
// goes straight into the ViewerModel (file unit) or the AppSettings (display
// unit, filament settings; the infill and the price are stored at once).
//
// The column scrolls. A control that gets the keyboard focus other than by
// a click (Tab, its window coming back to the front) is scrolled into view.
//
// Qt 6.4 cannot ask a font for digits of equal width, so the figures keep
// the default font. GUI thread only.
#pragma once

#include <QPointer>
#include <QWidget>

#include "app/viewer/inspector_model.h"

class QAction;
class QAbstractButton;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QSlider;
class QStackedWidget;
class QVBoxLayout;

namespace quenlo::app {

class AppSettings;
class InspectorRowsLayout;
class SegmentedPicker;
class ViewerModel;

class InspectorView final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int minimumWidth = 260;
  static constexpr int idealWidth = 300;
  static constexpr int maximumWidth = 420;
  static constexpr int priceFieldWidth = 90;
  static constexpr int infillLabelWidth = 40;

  enum class Row {
    width, depth, height, fileUnits, volume, surfaceArea, filament, cost,
    format, triangles, objects, watertight, normalsConsistent,
  };

  InspectorView(ViewerModel& model, AppSettings& settings, QWidget* parent = nullptr);

  // 300 px wide at first.
  QSize sizeHint() const override { return {idealWidth, QWidget::sizeHint().height()}; }

  // The command of "Filament Defaults…": the button runs it and is enabled
  // while it is. Without one the button is disabled.
  void setSettingsCommand(QAction* command);

  // Clears the clipboard and puts the print report's text on it in the
  // display unit and the current locale; nothing without a report.
  void copyPrintReport();

  // Scrolls the column to the warnings that tell the file was read only in
  // part (InspectorRows::readInPart): as many of them as fit, the first one
  // always. Nothing for a model read whole.
  void revealReadInPart();

  // For tests and tools.
  bool isShowingPlaceholder() const;
  QString rowText(Row row) const;
  bool isRowShown(Row row) const;
  QAbstractButton* unitButton(core::DisplayUnit unit) const;
  QComboBox* fileUnitPicker() const { return fileUnitPicker_; }
  QComboBox* materialPicker() const { return materialPicker_; }
  QComboBox* diameterPicker() const { return diameterPicker_; }
  QSlider* infillSlider() const { return infillSlider_; }
  QLineEdit* priceField() const { return priceField_; }
  QLabel* simplifiedNoteLabel() const { return simplifiedNote_; }
  QStringList warningTexts() const;
  QList<QLabel*> warningLabels() const;
  QScrollArea* scrollArea() const { return scroll_; }
  QPushButton* copyButton() const { return copyButton_; }
  QPushButton* defaultsButton() const { return defaultsButton_; }

 private:
  QWidget* buildForm();
  void refresh();
  void priceEdited(const QString& text);
  void infillMoved(int position);
  void refreshDefaultsButton();
  QWidget* field(Row row) const;
  bool eventFilter(QObject* watched, QEvent* event) override;

  ViewerModel* model_;
  AppSettings* settings_;
  QPointer<QAction> settingsCommand_;
  QStackedWidget* stack_ = nullptr;
  QWidget* placeholder_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  InspectorRowsLayout* sizeForm_ = nullptr;
  InspectorRowsLayout* estimateForm_ = nullptr;
  InspectorRowsLayout* meshForm_ = nullptr;
  SegmentedPicker* units_ = nullptr;
  QLabel* width_ = nullptr;
  QLabel* depth_ = nullptr;
  QLabel* height_ = nullptr;
  QLabel* fileUnitValue_ = nullptr;
  QComboBox* fileUnitPicker_ = nullptr;
  QWidget* fileUnitField_ = nullptr;
  QLabel* volume_ = nullptr;
  QLabel* area_ = nullptr;
  QComboBox* materialPicker_ = nullptr;
  QComboBox* diameterPicker_ = nullptr;
  QSlider* infillSlider_ = nullptr;
  QLabel* infillLabel_ = nullptr;
  QLabel* filament_ = nullptr;
  QLineEdit* priceField_ = nullptr;
  QLabel* currency_ = nullptr;
  QLabel* cost_ = nullptr;
  QLabel* format_ = nullptr;
  QLabel* triangles_ = nullptr;
  QLabel* objects_ = nullptr;
  QWidget* watertight_ = nullptr;
  QWidget* normals_ = nullptr;
  QLabel* simplifiedNote_ = nullptr;
  QVBoxLayout* warnings_ = nullptr;
  QList<qsizetype> readInPart_;
  QPushButton* copyButton_ = nullptr;
  QPushButton* defaultsButton_ = nullptr;
};

}  // namespace quenlo::app
