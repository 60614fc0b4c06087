// A choice among a few segments side by side (the view mode, the section
// axis, the display unit), kept as a radio group.
//
// Assistive technology sees a grouping with the picker's accessible name
// holding one radio button per segment (named after the segment, checked
// while selected). Tab stops only on the selected segment (on the first
// one while none is), and the arrow keys move the selection and the focus
// to the neighbouring enabled segment, wrapping at the ends (Left and Right
// follow the layout direction). A click or Space selects the segment.
// Segments never take the focus with a click.
#pragma once

#include <QWidget>

#include <vector>

class QToolButton;

namespace quenlo::app {

class SegmentedPicker final : public QWidget {
  Q_OBJECT

 public:
  explicit SegmentedPicker(const QString& name, QWidget* parent = nullptr);

  // A new segment at the end; the caller gives it a text or an icon, and a
  // tool tip. `name` is what assistive technology calls it.
  QToolButton* addSegment(const QString& name);

  int count() const { return static_cast<int>(segments_.size()); }
  QToolButton* segment(int index) const { return segments_.at(static_cast<size_t>(index)); }
  // -1 while none is selected.
  int selectedIndex() const { return selected_; }
  // Selects the segment (none for -1) without emitting activated().
  void setSelectedIndex(int index);

 signals:
  // The user chose the segment: a click, Space or an arrow key.
  void activated(int index);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void choose(int index);
  // The enabled segment `step` places after `from` (before it for a
  // negative step), wrapping; -1 when none is enabled.
  int neighbour(int from, int step) const;

  std::vector<QToolButton*> segments_;
  int selected_ = -1;
};

}  // namespace quenlo::app
