// The rows of an inspector section: a title and its field each, the titles
// in a column on the left, the fields beside them filling the rest of the
// width. A row whose title and field do not fit side by side at the width
// the layout is given (a narrow column, a large font) puts its field under
// its title, across the whole width; so the rows never need more width than
// their widest title or field. The title column is as wide as the widest
// title of the rows that stay side by side. A field whose height depends on
// its width gets the height it needs at the width it is given.
//
// Every placement is worked out afresh from the width at hand: nothing
// measured for one width (the width a size hint is asked for) is used at
// another, which QFormLayout does (Qt 6.4), cutting off rows whose height
// depends on their width, and its rows that fold under their title misjudge
// the width they need by the spacing between title and field.
//
// A row without a title (addItem, addWidget) takes the whole width.
#pragma once

#include <QLayout>

#include <vector>

class QLabel;

namespace quenlo::app {

class InspectorRowsLayout final : public QLayout {
 public:
  // A layout of its own widget's, or with no parent one to be added to
  // another layout.
  explicit InspectorRowsLayout(QWidget* parent = nullptr);
  ~InspectorRowsLayout() override;

  // A row of `title` (a label made here, with `field` as its buddy, as a
  // form's row titles have) and `field`; the label.
  QLabel* addRow(const QString& title, QWidget* field);
  // Shows or hides the row of `field`, title and field.
  void setRowVisible(QWidget* field, bool visible);
  bool isRowVisible(QWidget* field) const;

  void addItem(QLayoutItem* item) override;
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;
  int count() const override;
  QSize sizeHint() const override;
  QSize minimumSize() const override;
  Qt::Orientations expandingDirections() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  void setGeometry(const QRect& rect) override;
  void invalidate() override;

 private:
  struct Row {
    QLayoutItem* title = nullptr;  // none: the field takes the whole width
    QLayoutItem* field = nullptr;
  };
  struct Placement {
    QRect title;
    QRect field;
  };

  int horizontalGap() const;
  int verticalGap() const;
  const Row* rowOf(const QWidget* field) const;
  // Lays the shown rows out in `width` from the top (0); their height. With
  // `placements`, one per row, empty for a hidden one.
  int arrange(int width, std::vector<Placement>* placements) const;

  // Titles and fields in row order: 2 items a row, a row without a title
  // holding one.
  std::vector<Row> rows_;
  mutable int cachedWidth_ = -1;
  mutable int cachedHeight_ = 0;
};

}  // namespace quenlo::app
