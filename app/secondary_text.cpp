/*
 * Gives a label a quieter look: text at 60 percent opacity, or a smaller font.
 */
#include "app/secondary_text.h"

#include <QFont>
#include <QLabel>
#include <QPalette>

#include <algorithm>

namespace quenlo::app {

void useSecondaryStyle(QLabel* label) {
  QPalette palette = label->palette();
  QColor color = palette.color(QPalette::WindowText);
  color.setAlphaF(0.6f);
  palette.setColor(QPalette::WindowText, color);
  label->setPalette(palette);
}

void useCaptionFont(QLabel* label) {
  QFont font = label->font();
  // 12 points become 10, but 8 become 7 rather than 6.
  font.setPointSizeF(std::max(7.0, font.pointSizeF() - 2));
  label->setFont(font);
}

}  // namespace quenlo::app
