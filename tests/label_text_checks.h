// Checks that a label shows its whole text: laid out in the label's own
// font at the width of its contents, no line is wider than the label, the
// lines fit its height (which is at least its height for that width), and
// the label lies inside `area` (a rectangle in the coordinates of the
// label's window).
//
// drawnLeftToRight checks that a label draws its text as a left-to-right
// paragraph: its picture equals that of a twin label (same font, size,
// palette, alignment, wrapping and interaction) whose text starts with a
// LEFT-TO-RIGHT MARK, which no layout can read otherwise.
#pragma once

#include <QImage>
#include <QLabel>
#include <QTextLayout>
#include <QTextOption>

#include <gtest/gtest.h>

#include <cmath>

namespace quenlo::test {

inline ::testing::AssertionResult showsWholeText(const QLabel& label, const QRect& area) {
  if (!label.isVisible()) return ::testing::AssertionFailure() << "hidden: " << label.text().toStdString();
  const QRect contents = label.contentsRect();
  const int width = contents.width();
  if (label.wordWrap() && label.height() < label.heightForWidth(label.width()))
    return ::testing::AssertionFailure() << "height " << label.height() << " < height for width "
                                         << label.heightForWidth(label.width()) << ": "
                                         << label.text().toStdString();
  QTextLayout layout(label.text(), label.font());
  QTextOption option;
  option.setWrapMode(label.wordWrap() ? QTextOption::WordWrap : QTextOption::NoWrap);
  layout.setTextOption(option);
  layout.beginLayout();
  double height = 0;
  while (true) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(label.wordWrap() ? width : 1e6);
    if (std::ceil(line.naturalTextWidth()) > width)
      return ::testing::AssertionFailure() << "a line of " << line.naturalTextWidth() << " px in a label "
                                           << width << " px wide: " << label.text().toStdString();
    height += line.height();
  }
  layout.endLayout();
  if (std::floor(height) > contents.height())
    return ::testing::AssertionFailure() << "lines of " << height << " px in a label " << contents.height()
                                         << " px high: " << label.text().toStdString();
  const QRect placed(label.mapTo(label.window(), QPoint(0, 0)), label.size());
  if (!area.contains(placed))
    return ::testing::AssertionFailure() << "label at " << placed.x() << "," << placed.y() << " "
                                         << placed.width() << "x" << placed.height() << " outside the area "
                                         << area.x() << "," << area.y() << " " << area.width() << "x"
                                         << area.height() << ": " << label.text().toStdString();
  return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult drawnLeftToRight(QLabel& label) {
  QLabel twin(label.parentWidget());
  twin.setFont(label.font());
  twin.setPalette(label.palette());
  twin.setTextFormat(label.textFormat());
  twin.setAlignment(label.alignment());
  twin.setWordWrap(label.wordWrap());
  twin.setTextInteractionFlags(label.textInteractionFlags());
  twin.setContentsMargins(label.contentsMargins());
  twin.setText(QChar(0x200E) + label.text());
  twin.setGeometry(label.geometry());
  if (label.grab().toImage() == twin.grab().toImage()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "drawn otherwise than left to right: " << label.text().toStdString();
}

}  // namespace quenlo::test
