// The bar along the bottom of a viewer tab while the measure tool is on: it
// guides the user through picking two points and shows the distance with
// its per-axis parts, in the display unit. "Clear" (while points are
// picked) empties the points; "Done" and Escape (within this tab only) end
// the tool. It holds no state: it shows the tab's ViewerModel at every
// change.
#pragma once

#include <QFrame>

class QLabel;
class QLocale;
class QProgressBar;
class QPushButton;

namespace quenlo::app {

class ViewerModel;

class MeasureBar final : public QFrame {
  Q_OBJECT

 public:
  static constexpr int maximumBarWidth = 680;

  explicit MeasureBar(ViewerModel& model, QWidget* parent = nullptr);

  // "X 12.50 mm  Y 3.00 mm  Z 0.00 mm" of the model's measurement; empty
  // without one.
  static QString axisText(const ViewerModel& model, const QLocale& locale);

  // For tests and tools: the hint or state text (empty while a distance
  // shows), the distance and its per-axis text (empty without one).
  QString statusText() const;
  QString distanceText() const;
  QString axesText() const;
  bool isSpinnerShown() const;
  QPushButton* clearButton() const { return clear_; }
  QPushButton* doneButton() const { return done_; }

 private:
  void refresh();

  ViewerModel* model_;
  QLabel* status_ = nullptr;
  QProgressBar* spinner_ = nullptr;
  QLabel* distance_ = nullptr;
  QLabel* axes_ = nullptr;
  QPushButton* clear_ = nullptr;
  QPushButton* done_ = nullptr;
};

}  // namespace quenlo::app
