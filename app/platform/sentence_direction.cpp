#include "app/platform/sentence_direction.h"

#include <QEvent>
#include <QLabel>
#include <QTextDocument>
#include <QTextOption>

namespace quenlo::app {
namespace {

void applySentenceDirection(QLabel* label) {
  // The document of a selectable label's text; none while the label shows
  // its text plainly, which already reads the direction past isolates.
  auto* document = label->findChild<QTextDocument*>();
  if (!document) return;
  const Qt::LayoutDirection direction = label->text().isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight;
  QTextOption option = document->defaultTextOption();
  if (option.textDirection() == direction) return;
  option.setTextDirection(direction);
  document->setDefaultTextOption(option);
}

// The label's document is made, and made anew, with its text and its
// interaction flags; its direction is set again before each painting.
class SentenceDirection final : public QObject {
 public:
  static SentenceDirection& shared() {
    static SentenceDirection* const instance = new SentenceDirection;
    return *instance;
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) applySentenceDirection(static_cast<QLabel*>(watched));
    return false;
  }
};

}  // namespace

void keepSentenceDirection(QLabel* label) {
  label->removeEventFilter(&SentenceDirection::shared());
  label->installEventFilter(&SentenceDirection::shared());
  applySentenceDirection(label);
}

}  // namespace quenlo::app
