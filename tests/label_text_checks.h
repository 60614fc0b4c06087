// Checks that a label shows its whole text: laid out as the label lays it
// out in its contents rectangle, no line is wider than the label, the
// lines fit its height (which is at least its height for that width), and
// the label lies inside `area` (a rectangle in the coordinates of the
// label's window).
//
// drawnLeftToRight checks that a label draws its text as a left-to-right
// paragraph: its picture equals that of a twin label (same font, size,
// palette, alignment, wrapping and interaction) whose text starts with a
// LEFT-TO-RIGHT MARK, which no layout can read otherwise.
#pragma once

#include <QFontMetricsF>
#include <QImage>
#include <QLabel>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextFrameFormat>
#include <QTextOption>

#include <gtest/gtest.h>

#include <cmath>

namespace quenlo::test {

// The text as the label lays it out to draw it, in its contents rectangle:
// a document for rich or selectable text, otherwise the painter's own text
// layout (the one QFontMetrics::boundingRect runs). Measuring it any other
// way disagrees with the label wherever a fallback font serves some
// characters (isolate marks, other scripts): such a line is as high as its
// tallest font, and the painter rounds only where each line starts.
inline QSizeF laidOutTextSize(const QLabel& label, const QRect& contents) {
  const bool richText = label.textFormat() == Qt::RichText || label.textFormat() == Qt::MarkdownText ||
                        (label.textFormat() == Qt::AutoText && Qt::mightBeRichText(label.text()));
  const bool selectable =
      label.textInteractionFlags() & (Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  if (richText || selectable) {
    QTextDocument document;
    document.setDefaultFont(label.font());
    if (label.textFormat() == Qt::MarkdownText)
      document.setMarkdown(label.text());
    else if (richText)
      document.setHtml(label.text());
    else
      document.setPlainText(label.text());
    QTextOption option = document.defaultTextOption();
    option.setWrapMode(label.wordWrap() ? QTextOption::WordWrap : QTextOption::ManualWrap);
    document.setDefaultTextOption(option);
    QTextFrameFormat frame = document.rootFrame()->frameFormat();
    frame.setMargin(0);
    document.rootFrame()->setFrameFormat(frame);
    document.setTextWidth(label.wordWrap() ? contents.width() : -1);
    return {document.idealWidth(), document.size().height()};
  }
  int flags = int(label.alignment()) | Qt::TextExpandTabs;
  if (label.wordWrap()) flags |= Qt::TextWordWrap;
  if (label.buddy()) flags |= Qt::TextShowMnemonic;
  return QFontMetricsF(label.font()).boundingRect(QRectF(contents), flags, label.text()).size();
}

inline ::testing::AssertionResult showsWholeText(const QLabel& label, const QRect& area) {
  if (!label.isVisible()) return ::testing::AssertionFailure() << "hidden: " << label.text().toStdString();
  const QRect contents = label.contentsRect();
  if (label.wordWrap() && label.height() < label.heightForWidth(label.width()))
    return ::testing::AssertionFailure()
           << "height " << label.height() << " < height for width " << label.heightForWidth(label.width())
           << ": " << label.text().toStdString();
  const QSizeF text = laidOutTextSize(label, contents);
  if (std::ceil(text.width() - 1e-3) > contents.width())
    return ::testing::AssertionFailure() << "a line of " << text.width() << " px in a label "
                                         << contents.width() << " px wide: " << label.text().toStdString();
  if (std::floor(text.height()) > contents.height())
    return ::testing::AssertionFailure() << "lines of " << text.height() << " px in a label "
                                         << contents.height() << " px high: " << label.text().toStdString();
  const QRect placed(label.mapTo(label.window(), QPoint(0, 0)), label.size());
  if (!area.contains(placed))
    return ::testing::AssertionFailure()
           << "label at " << placed.x() << "," << placed.y() << " " << placed.width() << "x"
           << placed.height() << " outside the area " << area.x() << "," << area.y() << " " << area.width()
           << "x" << area.height() << ": " << label.text().toStdString();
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
  return ::testing::AssertionFailure()
         << "drawn otherwise than left to right: " << label.text().toStdString();
}

}  // namespace quenlo::test
