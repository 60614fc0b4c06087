// The bar along the bottom of a viewer tab while the section tool is on:
// the axis, the plane position (a slider over the model's extent, 0 to 1000
// for fractions 0 to 1, and its height above the model's lowest point),
// "Show the other side", "Done" (also Escape, within this tab only), and the
// size and area of the cut in the display unit. It holds no state: it shows
// the tab's ViewerModel at every change, and the slider asks the model for a
// section at each new value (the model runs at most one at a time and
// remembers one more).
#pragma once

#include <QFrame>

class QAbstractButton;
class QLabel;
class QSlider;
class QPushButton;
class QToolButton;

namespace quenlo::app {

class SegmentedPicker;
class ViewerModel;

class SectionBar final : public QFrame {
  Q_OBJECT

 public:
  static constexpr int maximumBarWidth = 720;
  static constexpr int sliderSteps = 1000;
  static constexpr int axisPickerWidth = 120;
  static constexpr int positionWidth = 90;

  explicit SectionBar(ViewerModel& model, QWidget* parent = nullptr);

  // For tests and tools.
  QAbstractButton* axisButton(int axis) const;
  SegmentedPicker* axisPicker() const { return axes_; }
  QSlider* slider() const { return slider_; }
  QString positionText() const;
  QToolButton* flipButton() const { return flip_; }
  QPushButton* doneButton() const { return done_; }
  bool isResultShown() const;
  // The result row's texts: "X 20.00 mm", "Y 20.00 mm", "Area 4.00 cm²".
  QStringList resultTexts() const;
  // What a screen reader is told of the cut: the row's texts with the
  // open-outline warning, or the "does not cut" text, joined by ", ".
  QString announcement() const;
  bool isOpenOutlineWarningShown() const;
  // "The plane does not cut the model here." while shown, else empty.
  QString noCutText() const;

 private:
  void refresh();
  // The texts the row holds now, shown or about to be.
  QStringList announcedTexts() const;

  ViewerModel* model_;
  SegmentedPicker* axes_ = nullptr;
  QSlider* slider_ = nullptr;
  QLabel* position_ = nullptr;
  QToolButton* flip_ = nullptr;
  QPushButton* done_ = nullptr;
  QWidget* result_ = nullptr;
  QLabel* uText_ = nullptr;
  QLabel* vText_ = nullptr;
  QLabel* areaText_ = nullptr;
  QWidget* openWarning_ = nullptr;
  QLabel* openWarningText_ = nullptr;
  QLabel* noCut_ = nullptr;
};

}  // namespace quenlo::app
