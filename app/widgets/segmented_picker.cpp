/*
 * Builds a row of checkable tool buttons that act as one radio group. Clicks reach choose()
 * through each button's clicked signal, and arrow keys reach it through the event filter installed
 * on each button. choose() updates the selection and then emits activated(), while code that calls
 * setSelectedIndex() changes the selection silently. A property set on each button leads the
 * accessibility factory to give it a radio button interface.
 */
#include "app/widgets/segmented_picker.h"

#include <QAccessibleWidget>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QToolButton>

#include "app/widgets/accessible_role.h"

namespace quenlo::app {
namespace {

constexpr const char* segmentProperty = "quenloSegment";

// A segment as assistive technology sees it: a radio button, checked while
// selected, that can be pressed.
class SegmentAccessible final : public QAccessibleWidget {
 public:
  explicit SegmentAccessible(QToolButton* button) : QAccessibleWidget(button, QAccessible::RadioButton) {}

  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.checkable = true;
    s.checked = button()->isChecked();
    // Unselected segments are reached with the arrow keys.
    s.focusable = button()->isEnabled();
    return s;
  }

  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name) return button()->accessibleName();
    if (t == QAccessible::Description) {
      // A tip equal to the name is dropped, so it is not reported twice.
      const QString tip = button()->toolTip();
      return tip == button()->accessibleName() ? QString() : tip;
    }
    return QAccessibleWidget::text(t);
  }

  QStringList actionNames() const override {
    QStringList names = QAccessibleWidget::actionNames();
    if (button()->isEnabled()) names.prepend(pressAction());
    return names;
  }

  void doAction(const QString& name) override {
    if (name == pressAction() && button()->isEnabled()) {
      // click() emits clicked, so a press from assistive technology ends in choose() like one from
      // the mouse.
      button()->click();
      return;
    }
    QAccessibleWidget::doAction(name);
  }

 private:
  QToolButton* button() const { return static_cast<QToolButton*>(widget()); }
};

// Null leaves other tool buttons to Qt's remaining factories. The class name check is what makes
// the cast below valid.
QAccessibleInterface* segmentFactory(const QString& className, QObject* object) {
  if (className != QLatin1String("QToolButton") || !object->property(segmentProperty).toBool()) return nullptr;
  return new SegmentAccessible(static_cast<QToolButton*>(object));
}

}  // namespace

SegmentedPicker::SegmentedPicker(const QString& name, QWidget* parent) : QWidget(parent) {
  static const bool installed = [] {
    QAccessible::installFactory(segmentFactory);
    return true;
  }();
  (void)installed;
  setAccessibleRole(this, QAccessible::Grouping);
  setAccessibleName(name);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
}

QToolButton* SegmentedPicker::addSegment(const QString& name) {
  auto* button = new QToolButton(this);
  // Before anything announces the button, so its interface is a segment's.
  button->setProperty(segmentProperty, true);
  button->setAccessibleName(name);
  button->setCheckable(true);
  button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  button->installEventFilter(this);
  // Taken before the push, so it is the new button's own position; it stays right because segments
  // are only ever appended.
  const int index = count();
  segments_.push_back(button);
  layout()->addWidget(button);
  connect(button, &QToolButton::clicked, this, [this, index] { choose(index); });
  // Gives the new button its focus policy: the first becomes the Tab stop while nothing is
  // selected, later ones get none.
  setSelectedIndex(selected_);
  return button;
}

void SegmentedPicker::setSelectedIndex(int index) {
  // Out of range means no selection: with three segments, index 3 becomes -1 and the Tab stop
  // falls back to segment 0.
  selected_ = index >= 0 && index < count() ? index : -1;
  const int stop = selected_ >= 0 ? selected_ : 0;
  for (int i = 0; i < count(); ++i) {
    QToolButton* button = segments_[static_cast<size_t>(i)];
    // Clicking the selected segment has already unchecked it by the time this runs, so the
    // comparison is with the button's real state, and it is checked again.
    if (button->isChecked() != (i == selected_)) button->setChecked(i == selected_);
    button->setFocusPolicy(i == stop ? Qt::TabFocus : Qt::NoFocus);
  }
}

void SegmentedPicker::choose(int index) {
  setSelectedIndex(index);
  emit activated(index);
}

int SegmentedPicker::neighbour(int from, int step) const {
  const int n = count();
  for (int k = 1; k <= n; ++k) {
    // Adding n keeps the remainder from going negative: from 0 with step -1 and n 3, -1 becomes 2.
    // At k == n the search is back at `from`, so a lone enabled segment is its own neighbour.
    const int i = ((from + step * k) % n + n) % n;
    if (segments_[static_cast<size_t>(i)]->isEnabled()) return i;
  }
  return -1;
}

bool SegmentedPicker::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress) return QWidget::eventFilter(watched, event);
  const auto* key = static_cast<QKeyEvent*>(event);
  // Arrows with Ctrl, Alt or Meta are left to others; the keypad flag is let through because some
  // platforms set it on arrow keys.
  if (key->modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier)) return false;
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  int step = 0;
  switch (key->key()) {
    case Qt::Key_Up: step = -1; break;
    case Qt::Key_Down: step = 1; break;
    case Qt::Key_Left: step = rtl ? 1 : -1; break;
    case Qt::Key_Right: step = rtl ? -1 : 1; break;
    default: return false;
  }
  int from = -1;
  for (int i = 0; i < count(); ++i)
    if (segments_[static_cast<size_t>(i)] == watched) from = i;
  const int to = from < 0 ? -1 : neighbour(from, step);
  // The key is consumed even with nowhere to go, so the button does not handle the arrow itself.
  if (to < 0) return true;
  choose(to);
  segments_[static_cast<size_t>(to)]->setFocus(step < 0 ? Qt::BacktabFocusReason : Qt::TabFocusReason);
  return true;
}

}  // namespace quenlo::app
