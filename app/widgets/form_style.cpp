/*
 * Wraps the application's style in a proxy that rings focused buttons, and restyles single buttons
 * as links. The ring is reached in two ways: a push button drawn as a whole control is painted
 * unfocused and ringed afterwards, while other button drawing arrives as a request for a focus
 * frame, which the ring replaces. Both end in drawRing, which takes its colour from the palette it
 * is given.
 */
#include "app/widgets/form_style.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPainter>
#include <QProxyStyle>
#include <QPushButton>
#include <QStyleFactory>
#include <QStyleOption>

#include <cstdlib>

namespace quenlo::app {
namespace {

constexpr int kRingWidth = 2;
constexpr int kRingInset = 3;

// Adds up the differences of the three channels. A fill of (60, 140, 235) against an accent of
// (53, 132, 228) gives 7 + 8 + 7 = 22 and counts as filled; a white fill gives 352 and does not.
bool isFilledWithAccent(const QPalette& palette) {
  const QColor fill = palette.color(QPalette::Button);
  const QColor accent = palette.color(QPalette::Highlight);
  return std::abs(fill.red() - accent.red()) + std::abs(fill.green() - accent.green()) +
             std::abs(fill.blue() - accent.blue()) <
         48;
}

void drawRing(QPainter* painter, const QRect& area, const QPalette& palette) {
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  const QColor colour = isFilledWithAccent(palette) ? palette.color(QPalette::HighlightedText)
                                                    : palette.color(QPalette::Highlight);
  QPen pen(colour, kRingWidth);
  painter->setPen(pen);
  painter->setBrush(Qt::NoBrush);
  // A pen paints half its width on either side of its path, so the path lies 4 pixels in and the
  // stroke covers 3 to 5. A 100 by 30 area gives a path of 92 by 22.
  const qreal half = kRingWidth / 2.0;
  const QRectF ring = QRectF(area).adjusted(kRingInset + half, kRingInset + half,
                                            -kRingInset - half, -kRingInset - half);
  painter->drawRoundedRect(ring, 3, 3);
  painter->restore();
}

class FocusMarkStyle final : public QProxyStyle {
 public:
  using QProxyStyle::QProxyStyle;

  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget) const override {
    const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
    if (element != CE_PushButton || !button || !(option->state & State_HasFocus)) {
      QProxyStyle::drawControl(element, option, painter, widget);
      return;
    }
    // The button as drawn unfocused (the default button keeps its border),
    // then the ring.
    QStyleOptionButton plain = *button;
    // Cleared on a copy, as the option is const; otherwise the base style would add its own focus
    // look.
    plain.state &= ~(State_HasFocus | State_KeyboardFocusChange);
    QProxyStyle::drawControl(element, &plain, painter, widget);
    drawRing(painter, option->rect, option->palette);
  }

  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
    // Check boxes, radio buttons and buttons drawn by a style sheet ask for
    // a focus frame: theirs shows whatever moved the focus.
    if (element == PE_FrameFocusRect && qobject_cast<const QAbstractButton*>(widget)) {
      // Other buttons' frames grow by 5 pixels at the sides and 4 above and below, because
      // drawRing insets again; the ring ends up just outside the requested frame, unless the
      // widget's edge limits it.
      QRect area = option->rect;
      if (qobject_cast<const QPushButton*>(widget)) area = widget->rect();
      else area.adjust(-kRingInset - kRingWidth, -kRingInset - kRingWidth + 1,
                       kRingInset + kRingWidth, kRingInset + kRingWidth - 1);
      drawRing(painter, area.intersected(widget->rect()), option->palette);
      return;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
  }
};

}  // namespace

void setLinkStyle(QPushButton* button) {
  button->setFlat(true);
  button->setCursor(Qt::PointingHandCursor);
  QPalette palette = button->palette();
  palette.setColor(QPalette::ButtonText, palette.color(QPalette::Link));
  button->setPalette(palette);
  button->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0px; }"));
}

void installFocusMarks() {
  if (dynamic_cast<FocusMarkStyle*>(QApplication::style())) return;
  // A new base is created because the proxy takes ownership of it, and setStyle replaces the
  // current style.
  QStyle* base = QStyleFactory::create(QApplication::style()->name());
  QApplication::setStyle(new FocusMarkStyle(base));
}

}  // namespace quenlo::app
