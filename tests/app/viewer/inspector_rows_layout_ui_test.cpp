// The rows of an inspector section at every width from the least they
// allow to wider than they ask: titles and fields side by side where both
// fit, the field under its title where not; no field narrower than it may
// be; a wrapped text as high as it needs at the width it gets, also after a
// size hint was asked for at another width; rows that never overlap and a
// height that is the height the rows take; mirrored right to left.
#include "app/viewer/inspector_rows_layout.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QWidget>

#include <gtest/gtest.h>

#include <vector>

#include "tests/app/app_test_support.h"

namespace quenlo::app {
namespace {

const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new testing::QtApplicationEnvironment(true));

struct Form {
  QWidget widget;
  InspectorRowsLayout* rows = new InspectorRowsLayout(&widget);
  std::vector<QLabel*> titles;
  std::vector<QWidget*> fields;
  QLabel* note = nullptr;

  // Shown, so that the rows count; each test lays them out itself.
  Form() {
    rows->setContentsMargins(3, 4, 5, 6);
    add(QStringLiteral("Format"), value(QStringLiteral("STL (binary)")));
    add(QStringLiteral("Normals consistent"), value(QStringLiteral("Not checked")));
    auto* price = new QLineEdit;
    price->setFixedWidth(90);
    add(QStringLiteral("Price per kg"), price);
    add(QStringLiteral("Triangles"), value(QStringLiteral("123,456,789")));
    // A row without a title: a wrapped note across the whole width.
    note = new QLabel(QStringLiteral(
        "The file announces 12,000 triangles and holds 6,000: the rest of the model is missing."));
    note->setWordWrap(true);
    rows->addWidget(note);
    // A field whose height follows its width, beside a title.
    auto* wrapped = new QLabel(QStringLiteral("A value long enough to wrap onto a second line"));
    wrapped->setWordWrap(true);
    add(QStringLiteral("Note"), wrapped);
    widget.show();
    QApplication::processEvents();
  }

  static QLabel* value(const QString& text) {
    auto* label = new QLabel(text);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
  }
  void add(const QString& title, QWidget* field) {
    titles.push_back(rows->addRow(title, field));
    fields.push_back(field);
  }
};

// The geometries of every item, titles then fields, the note last.
std::vector<QRect> geometries(const Form& f) {
  std::vector<QRect> out;
  for (const QLabel* t : f.titles) out.push_back(t->geometry());
  for (const QWidget* w : f.fields) out.push_back(w->geometry());
  out.push_back(f.note->geometry());
  return out;
}

TEST(InspectorRowsLayout, RowsFitEveryWidthAndFoldWhereTheyMust) {
  Form f;
  ASSERT_EQ(f.rows->count(), 2 * int(f.titles.size()) + 1);
  EXPECT_EQ(f.titles[1]->buddy(), f.fields[1]);
  const int least = f.rows->minimumSize().width();
  const int asked = f.rows->sizeHint().width();
  ASSERT_LT(least, asked);
  const QMargins m = f.rows->contentsMargins();
  for (const Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
    f.widget.setLayoutDirection(direction);
    for (int width = least; width <= asked + 60; width += 7) {
      SCOPED_TRACE(::testing::Message() << "width " << width << (direction == Qt::RightToLeft ? " rtl" : ""));
      const int height = f.rows->heightForWidth(width);
      f.rows->setGeometry(QRect(0, 0, width, height));
      const std::vector<QRect> laidOut = geometries(f);
      // Asking for a size hint (a height at another width) changes nothing.
      (void)f.rows->totalSizeHint();
      (void)f.rows->heightForWidth(asked);
      f.rows->setGeometry(QRect(0, 0, width, height + 1));
      f.rows->setGeometry(QRect(0, 0, width, height));
      EXPECT_EQ(geometries(f), laidOut);

      const QRect inner = QRect(0, 0, width, height).marginsRemoved(m);
      int bottom = inner.top();
      int below = inner.top() - 1;
      for (size_t i = 0; i < f.titles.size(); ++i) {
        const QRect title = f.titles[i]->geometry();
        const QRect field = f.fields[i]->geometry();
        EXPECT_TRUE(inner.contains(title)) << i;
        EXPECT_TRUE(inner.contains(field)) << i;
        EXPECT_GE(title.width(), f.titles[i]->sizeHint().width()) << i;
        EXPECT_GE(field.width(), f.fields[i]->minimumSizeHint().width()) << i;
        if (f.fields[i]->hasHeightForWidth()) {
          EXPECT_GE(field.height(), f.fields[i]->heightForWidth(field.width())) << i;
        }
        EXPECT_FALSE(title.intersects(field)) << i;
        // Beside its title (left of it left to right, right of it right to
        // left), or under it.
        const bool beside = field.top() <= title.bottom();
        if (beside) {
          if (direction == Qt::LeftToRight) {
            EXPECT_LT(title.right(), field.left()) << i;
          } else {
            EXPECT_GT(title.left(), field.right()) << i;
          }
        }
        // Rows follow one another without overlapping.
        EXPECT_GT(std::min(title.top(), field.top()), below) << i;
        below = std::max(title.bottom(), field.bottom());
        if (i == 3) {
          // The note after the fourth row, across the whole width.
          const QRect note = f.note->geometry();
          EXPECT_GT(note.top(), below);
          EXPECT_EQ(note.width(), inner.width());
          EXPECT_GE(note.height(), f.note->heightForWidth(note.width()));
          below = note.bottom();
        }
        bottom = std::max(bottom, below + 1);
      }
      EXPECT_EQ(bottom + m.bottom(), height);
    }
  }
  // At the width asked for every row sits beside its title; at the least
  // width the longest title's row folds.
  f.widget.setLayoutDirection(Qt::LeftToRight);
  f.rows->setGeometry(QRect(0, 0, asked, f.rows->heightForWidth(asked)));
  for (size_t i = 0; i < f.titles.size(); ++i)
    EXPECT_NEAR(f.titles[i]->geometry().center().y(), f.fields[i]->geometry().center().y(), 1) << i;
  f.rows->setGeometry(QRect(0, 0, least, f.rows->heightForWidth(least)));
  EXPECT_GT(f.fields[1]->geometry().top(), f.titles[1]->geometry().bottom());
}

TEST(InspectorRowsLayout, AHiddenRowTakesNoRoom) {
  Form f;
  const int width = f.rows->sizeHint().width();
  const int shown = f.rows->heightForWidth(width);
  f.rows->setRowVisible(f.fields[2], false);
  EXPECT_FALSE(f.rows->isRowVisible(f.fields[2]));
  EXPECT_TRUE(f.titles[2]->isHidden());
  EXPECT_LT(f.rows->heightForWidth(width), shown - f.fields[2]->sizeHint().height());
  f.rows->setRowVisible(f.fields[2], true);
  EXPECT_TRUE(f.rows->isRowVisible(f.fields[2]));
  EXPECT_EQ(f.rows->heightForWidth(width), shown);
}

}  // namespace
}  // namespace quenlo::app
