#include "app/widgets/slider_value.h"

#include <QAbstractSlider>
#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QAccessibleWidget>

#include <cmath>
#include <limits>
#include <utility>

namespace quenlo::app {
namespace {

class SliderDescriber final : public QObject {
 public:
  SliderDescriber(QAbstractSlider* slider, std::function<double(int)> number,
                  std::function<QString(int)> text, std::function<QString()> note)
      : QObject(slider), number(std::move(number)), text(std::move(text)), note(std::move(note)), slider_(slider) {
    connect(slider, &QAbstractSlider::valueChanged, this, &SliderDescriber::tell);
  }

  QString shown() const { return text(slider_->value()); }
  // The description: the shown value, then the note when there is one.
  QString described() const {
    const QString extra = note ? note() : QString();
    return extra.isEmpty() ? shown() : shown() + QStringLiteral(". ") + extra;
  }

  // Tells assistive technology the shown value when it differs from the
  // last one told.
  void tell() {
    const QString now = described();
    if (now == told_) return;
    told_ = now;
    QAccessibleEvent changed(slider_, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&changed);
  }

  std::function<double(int)> number;
  std::function<QString(int)> text;
  std::function<QString()> note;

 private:
  QAbstractSlider* slider_;
  QString told_;
};

// A plain class has no meta-object of its own to find it by: findChild
// would take any child for it.
SliderDescriber* describerOf(QObject* object) {
  if (!object) return nullptr;
  for (QObject* child : object->children())
    if (auto* d = dynamic_cast<SliderDescriber*>(child)) return d;
  return nullptr;
}

class DescribedSlider final : public QAccessibleWidget, public QAccessibleValueInterface {
 public:
  explicit DescribedSlider(QAbstractSlider* slider) : QAccessibleWidget(slider, QAccessible::Slider) {}

  void* interface_cast(QAccessible::InterfaceType type) override {
    if (type == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
  }

  // The shown value is the value's text, and the description too: Qt's
  // bridge on Linux passes on only the number of the value.
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Value || t == QAccessible::Description) {
      if (SliderDescriber* d = describerOf(slider())) return t == QAccessible::Value ? d->shown() : d->described();
    }
    return QAccessibleWidget::text(t);
  }

  QVariant currentValue() const override { return shown(slider()->value()); }
  QVariant minimumValue() const override { return shown(slider()->minimum()); }
  QVariant maximumValue() const override { return shown(slider()->maximum()); }
  QVariant minimumStepSize() const override {
    const QAbstractSlider* s = slider();
    if (s->maximum() <= s->minimum()) return 0.0;
    return std::abs(shown(s->minimum() + 1).toDouble() - shown(s->minimum()).toDouble());
  }
  void setCurrentValue(const QVariant& value) override {
    bool ok = false;
    const double wanted = value.toDouble(&ok);
    SliderDescriber* d = describerOf(slider());
    if (!ok || !d || !std::isfinite(wanted)) return;
    QAbstractSlider* s = slider();
    int best = s->value();
    double bestDistance = std::numeric_limits<double>::infinity();
    for (int step = s->minimum(); step <= s->maximum(); ++step) {
      const double distance = std::abs(d->number(step) - wanted);
      if (distance < bestDistance) {
        best = step;
        bestDistance = distance;
      }
    }
    s->setValue(best);
  }

 private:
  QAbstractSlider* slider() const { return static_cast<QAbstractSlider*>(widget()); }
  QVariant shown(int step) const {
    SliderDescriber* d = describerOf(slider());
    return d ? QVariant(d->number(step)) : QVariant(step);
  }
};

QAccessibleInterface* describedSliderFactory(const QString&, QObject* object) {
  auto* slider = qobject_cast<QAbstractSlider*>(object);
  if (slider && describerOf(slider)) return new DescribedSlider(slider);
  return nullptr;
}

}  // namespace

void retellSliderValue(QAbstractSlider* slider) {
  if (SliderDescriber* d = describerOf(slider)) d->tell();
}

void describeSliderValue(QAbstractSlider* slider, std::function<double(int)> number,
                         std::function<QString(int)> text, std::function<QString()> note) {
  static const bool installed = [] {
    QAccessible::installFactory(describedSliderFactory);
    return true;
  }();
  (void)installed;
  new SliderDescriber(slider, std::move(number), std::move(text), std::move(note));
  // An interface made before the describer existed is dropped, so the next
  // request makes the describing one.
  if (QAccessibleInterface* made = QAccessible::queryAccessibleInterface(slider);
      made && !dynamic_cast<DescribedSlider*>(made))
    QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
}

}  // namespace quenlo::app
