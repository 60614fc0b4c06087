/*
 * Places title and field pairs for a width that is only known when Qt asks. arrange() does the
 * work for both callers: heightForWidth() runs it for the height alone and caches one result,
 * while setGeometry() runs it again for the rectangles and applies them. Rows live in rows_, whose
 * field is never null, while Qt sees a flat list of items through count(), itemAt() and takeAt().
 * Changes to the rows go through invalidate(), which drops the cached height.
 */
#include "app/viewer/inspector_rows_layout.h"

#include <QApplication>
#include <QLabel>
#include <QStyle>
#include <QWidget>

#include <algorithm>
#include <utility>

namespace quenlo::app {
namespace {

// The gap between rows when the style names none.
constexpr int fallbackGap = 6;

// The height `item` needs at `width`.
int heightAt(const QLayoutItem& item, int width) {
  // Wrapped text grows taller as it gets narrower, so its plain size hint would be the height for
  // some other width.
  return item.hasHeightForWidth() ? item.heightForWidth(width) : item.sizeHint().height();
}

// As wide as `available`, but no wider than the item may be.
int widthIn(const QLayoutItem& item, int available) { return std::min(available, item.maximumSize().width()); }

}  // namespace

InspectorRowsLayout::InspectorRowsLayout(QWidget* parent) : QLayout(parent) {}

// A layout owns its items but not their widgets. They are taken here because the base destructor
// can no longer reach this class's takeAt().
InspectorRowsLayout::~InspectorRowsLayout() {
  while (QLayoutItem* item = takeAt(0)) delete item;
}

QLabel* InspectorRowsLayout::addRow(const QString& title, QWidget* field) {
  auto* label = new QLabel(title);
  label->setBuddy(field);
  // Gives the widget to the layout's parent widget; while the layout has none, the label stays
  // without a parent until the layout is installed.
  addChildWidget(label);
  addChildWidget(field);
  rows_.push_back({new QWidgetItem(label), new QWidgetItem(field)});
  invalidate();
  return label;
}

void InspectorRowsLayout::setRowVisible(QWidget* field, bool visible) {
  const Row* row = rowOf(field);
  if (!row) return;
  // arrange() looks at the field alone, so a title left visible would keep its old place among the
  // other rows.
  if (row->title && row->title->widget()) row->title->widget()->setVisible(visible);
  field->setVisible(visible);
}

// isHidden() tells whether the field itself was hidden, so a row counts as visible even before its
// window is shown.
bool InspectorRowsLayout::isRowVisible(QWidget* field) const { return rowOf(field) && !field->isHidden(); }

const InspectorRowsLayout::Row* InspectorRowsLayout::rowOf(const QWidget* field) const {
  for (const Row& row : rows_)
    if (row.field->widget() == field) return &row;
  return nullptr;
}

void InspectorRowsLayout::addItem(QLayoutItem* item) {
  rows_.push_back({nullptr, item});
  invalidate();
}

int InspectorRowsLayout::count() const {
  int n = 0;
  for (const Row& row : rows_) n += row.title ? 2 : 1;
  return n;
}

QLayoutItem* InspectorRowsLayout::itemAt(int index) const {
  for (const Row& row : rows_) {
    // The index is counted down only for items that exist. With a titled row followed by one
    // without a title, index 2 passes the title and the field of the first and stops at the second
    // row's field.
    if (row.title && index-- == 0) return row.title;
    if (index-- == 0) return row.field;
  }
  return nullptr;
}

QLayoutItem* InspectorRowsLayout::takeAt(int index) {
  for (auto row = rows_.begin(); row != rows_.end(); ++row) {
    QLayoutItem* taken = nullptr;
    if (row->title && index-- == 0) {
      taken = std::exchange(row->title, nullptr);
    } else if (index-- == 0) {
      // A title left alone takes the whole width.
      taken = std::exchange(row->field, std::exchange(row->title, nullptr));
      // The erase invalidates the iterator, which is harmless because an item was taken and the
      // function returns before the loop goes on.
      if (!row->field) rows_.erase(row);
    }
    if (!taken) continue;
    invalidate();
    return taken;
  }
  return nullptr;
}

int InspectorRowsLayout::horizontalGap() const {
  const int gap = spacing();
  return gap >= 0 ? gap : fallbackGap;
}

int InspectorRowsLayout::verticalGap() const {
  const QWidget* widget = parentWidget();
  // A layout not yet installed has no parent widget and takes the application's style.
  const QStyle* style = widget ? widget->style() : QApplication::style();
  const int gap = style->pixelMetric(QStyle::PM_LayoutVerticalSpacing, nullptr, widget);
  return gap >= 0 ? gap : horizontalGap();
}

int InspectorRowsLayout::arrange(int width, std::vector<Placement>* placements) const {
  const int across = horizontalGap();
  const int down = verticalGap();
  // A hidden widget makes its item empty, which takes the whole row out, title and gap included.
  const auto shown = [](const Row& row) { return row.field && !row.field->isEmpty(); };
  int titleWidth = 0;
  for (const Row& row : rows_) {
    if (!shown(row) || !row.title) continue;
    const int title = row.title->sizeHint().width();
    // Only rows that could stand side by side by themselves widen the title column. At width 200
    // with a gap of 6, a title of 80 beside a field of at least 100 needs 186 and counts; a title
    // of 120 would need 226 and is left out.
    if (title + across + row.field->minimumSize().width() <= width) titleWidth = std::max(titleWidth, title);
  }
  const int fieldLeft = titleWidth + across;
  if (placements) placements->assign(rows_.size(), Placement{});
  int y = 0;
  bool first = true;
  for (size_t i = 0; i < rows_.size(); ++i) {
    const Row& row = rows_[i];
    if (!shown(row)) continue;
    if (!first) y += down;
    first = false;
    Placement placed;
    const QLayoutItem& field = *row.field;
    const QSize title = row.title ? row.title->sizeHint() : QSize();
    if (!row.title) {
      const int w = widthIn(field, width);
      // The second test is needed because another row may have widened the column. A title of 20
      // with a field of at least 170 fits 200 alone, but with the column at 80 only 114 remain, so
      // it folds.
      placed.field = QRect(0, y, w, heightAt(field, w));
    } else if (title.width() <= titleWidth && field.minimumSize().width() <= width - fieldLeft) {
      // Side by side, the title centred on the field's height.
      const int w = widthIn(field, width - fieldLeft);
      const int height = std::max(title.height(), heightAt(field, w));
      const int fieldHeight = std::min(height, field.maximumSize().height());
      placed.title = QRect(0, y, titleWidth, height);
      placed.field = QRect(fieldLeft, y + (height - fieldHeight) / 2, w, fieldHeight);
    } else {
      // The field under its title, closer to it than to the next row.
      placed.title = QRect(0, y, std::min(width, title.width()), title.height());
      const int w = widthIn(field, width);
      placed.field = QRect(0, placed.title.bottom() + 1 + down / 2, w, heightAt(field, w));
    }
    y = placed.field.bottom() + 1;
    if (placements) (*placements)[i] = placed;
  }
  return y;
}

int InspectorRowsLayout::heightForWidth(int width) const {
  const QMargins margins = contentsMargins();
  const int inner = width - margins.left() - margins.right();
  // The key is the width without margins, since that is what arrange() is given. Changed rows or
  // size hints reach the cache through invalidate().
  if (inner != cachedWidth_) {
    cachedHeight_ = arrange(inner, nullptr);
    cachedWidth_ = inner;
  }
  return cachedHeight_ + margins.top() + margins.bottom();
}

QSize InspectorRowsLayout::sizeHint() const {
  const QMargins margins = contentsMargins();
  int width = 0;
  for (const Row& row : rows_) {
    if (!row.field || row.field->isEmpty()) continue;
    const int field = row.field->sizeHint().width();
    // Each row is measured by itself: title, gap and field.
    width = std::max(width, row.title ? row.title->sizeHint().width() + horizontalGap() + field : field);
  }
  width += margins.left() + margins.right();
  return {width, heightForWidth(width)};
}

QSize InspectorRowsLayout::minimumSize() const {
  const QMargins margins = contentsMargins();
  int width = 0;
  for (const Row& row : rows_) {
    if (!row.field || row.field->isEmpty()) continue;
    // The title and the field are compared, not added, because the row may fold: a title of 80 and
    // a field of at least 100 need 100, not 186.
    width = std::max(width, row.field->minimumSize().width());
    if (row.title) width = std::max(width, row.title->sizeHint().width());
  }
  // The height of rows that all fit side by side: the least they take.
  return {width + margins.left() + margins.right(), sizeHint().height()};
}

Qt::Orientations InspectorRowsLayout::expandingDirections() const {
  Qt::Orientations directions;
  for (const Row& row : rows_)
    if (row.field) directions |= row.field->expandingDirections();
  return directions;
}

void InspectorRowsLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  const QRect inner = rect.marginsRemoved(contentsMargins());
  std::vector<Placement> placements;
  arrange(inner.width(), &placements);
  const QWidget* widget = parentWidget();
  const Qt::LayoutDirection direction = widget ? widget->layoutDirection() : QApplication::layoutDirection();
  for (size_t i = 0; i < rows_.size(); ++i) {
    const Row& row = rows_[i];
    if (row.field->isEmpty()) continue;
    // Placements are counted from the top left corner, so they are first moved into the margins
    // and then mirrored within them for right-to-left text. A title 80 wide at the left of a 200
    // wide area ends up 120 from its left edge.
    if (row.title) row.title->setGeometry(QStyle::visualRect(direction, inner, placements[i].title.translated(inner.topLeft())));
    row.field->setGeometry(QStyle::visualRect(direction, inner, placements[i].field.translated(inner.topLeft())));
  }
}

void InspectorRowsLayout::invalidate() {
  // Qt also calls this when a child's size hint changes, which can change the height at an
  // unchanged width.
  cachedWidth_ = -1;
  QLayout::invalidate();
}

}  // namespace quenlo::app
