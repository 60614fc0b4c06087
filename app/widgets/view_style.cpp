/*
 * Derives colours, fonts and a panel style from a widget's current palette and font. The results
 * are computed at the call, so a later theme or font change needs another call.
 */
#include "app/widgets/view_style.h"

#include <QLabel>
#include <QPalette>
#include <QWidget>

namespace quenlo::app {

QColor secondaryTextColor(const QWidget& widget) {
  QColor c = widget.palette().color(QPalette::WindowText);
  // Sets the opacity rather than multiplying it, so styling a label twice still gives 60 %.
  c.setAlphaF(0.6f);
  return c;
}

void useSecondaryStyle(QLabel* label) { useTextColor(label, secondaryTextColor(*label)); }

void useTextColor(QLabel* label, const QColor& color) {
  QPalette p = label->palette();
  p.setColor(QPalette::WindowText, color);
  label->setPalette(p);
}

static QFont scaled(const QWidget& widget, double factor) {
  QFont font = widget.font();
  // Needs a font sized in points, as pointSizeF() is -1 for one sized in pixels; 10 pt at 0.85
  // gives 8.5 pt.
  font.setPointSizeF(font.pointSizeF() * factor);
  return font;
}

QFont captionFont(const QWidget& widget) { return scaled(widget, 0.85); }
QFont calloutFont(const QWidget& widget) { return scaled(widget, 0.93); }

QFont headlineFont(const QWidget& widget) {
  QFont font = widget.font();
  font.setWeight(QFont::DemiBold);
  return font;
}

void useRoundedPanel(QWidget* panel, int radius) {
  const QColor window = panel->palette().color(QPalette::Window);
  const QColor border = panel->palette().color(QPalette::Mid);
  // A plain QWidget paints a style sheet background only with this attribute.
  panel->setAttribute(Qt::WA_StyledBackground);
  // The object name selector keeps the border and background off the panel's children.
  panel->setStyleSheet(QStringLiteral("#%1 { background: rgba(%2, %3, %4, 235); border: 1px solid "
                                      "rgba(%5, %6, %7, 120); border-radius: %8px; }")
                           .arg(panel->objectName())
                           .arg(window.red())
                           .arg(window.green())
                           .arg(window.blue())
                           .arg(border.red())
                           .arg(border.green())
                           .arg(border.blue())
                           .arg(radius));
}

}  // namespace quenlo::app
