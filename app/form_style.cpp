/*
 * Restyles widgets by copying their palette or font, changing the copy and setting it back, so
 * roles left alone keep their values and the colours are those in force at the call.
 */
#include "app/form_style.h"

#include <QLabel>
#include <QPushButton>

namespace quenlo::app {

void setSecondaryStyle(QLabel* label) {
  QPalette palette = label->palette();
  QColor color = palette.color(QPalette::WindowText);
  color.setAlphaF(0.6f);
  palette.setColor(QPalette::WindowText, color);
  label->setPalette(palette);
}

void setCaptionFont(QLabel* label) {
  QFont font = label->font();
  // Scales the label's current size: 10 pt becomes 8.5 pt, and a second call would shrink it
  // again.
  font.setPointSizeF(font.pointSizeF() * 0.85);
  label->setFont(font);
}

void setTextColor(QWidget* widget, const QColor& color) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, color);
  palette.setColor(QPalette::Text, color);
  widget->setPalette(palette);
}

void setLinkStyle(QPushButton* button) {
  button->setFlat(true);
  button->setCursor(Qt::PointingHandCursor);
  QPalette palette = button->palette();
  palette.setColor(QPalette::ButtonText, palette.color(QPalette::Link));
  button->setPalette(palette);
  button->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0px; }"));
}

}  // namespace quenlo::app
