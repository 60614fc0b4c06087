#include "app/widgets/secondary_text.h"

#include <QFont>
#include <QLabel>
#include <QPalette>

#include <algorithm>

namespace quenlo::app {

// useSecondaryStyle is defined with the other view styles (view_style.cpp).

void useCaptionFont(QLabel* label) {
  QFont font = label->font();
  font.setPointSizeF(std::max(7.0, font.pointSizeF() - 2));
  label->setFont(font);
}

}  // namespace quenlo::app
