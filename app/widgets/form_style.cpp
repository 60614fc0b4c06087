#include "app/widgets/form_style.h"

#include <QPushButton>

namespace quenlo::app {

void setLinkStyle(QPushButton* button) {
  button->setFlat(true);
  button->setCursor(Qt::PointingHandCursor);
  QPalette palette = button->palette();
  palette.setColor(QPalette::ButtonText, palette.color(QPalette::Link));
  button->setPalette(palette);
  button->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0px; }"));
}

}  // namespace quenlo::app
