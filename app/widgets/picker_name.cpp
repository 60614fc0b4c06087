/*
 * Gives chosen combo boxes an accessible interface that separates their name from their current
 * choice. nameByLabel marks the picker with a property that the factory looks for, then drops an
 * interface of another kind. The new interface keeps no copy of the texts: each request reads the
 * picker as it is then, so a change of choice needs only an event to make clients ask again.
 */
#include "app/widgets/picker_name.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QComboBox>

namespace quenlo::app {
namespace {

const char* const namedProperty = "quenloNamedByLabel";

class NamedPicker final : public QAccessibleWidget {
 public:
  explicit NamedPicker(QComboBox* picker) : QAccessibleWidget(picker, QAccessible::ComboBox) {}

  // The chosen item is the value and, since Qt's bridge on Linux passes on
  // no value text of a combo box, the description too, before the help.
  QString text(QAccessible::Text t) const override {
    // With no accessibleName set, the name falls through to the base class.
    if (t == QAccessible::Name && !picker()->accessibleName().isEmpty()) return picker()->accessibleName();
    if (t == QAccessible::Value) return picker()->currentText();
    if (t == QAccessible::Description) {
      const QString help = picker()->accessibleDescription();
      // The choice STL with the help text File format reads as "STL. File format".
      return help.isEmpty() ? picker()->currentText() : picker()->currentText() + QStringLiteral(". ") + help;
    }
    return QAccessibleWidget::text(t);
  }
  // The list of the items, as Qt's own combo box has it.
  int childCount() const override { return picker()->view() ? 1 : 0; }
  QAccessibleInterface* child(int index) const override {
    return index == 0 && picker()->view() ? QAccessible::queryAccessibleInterface(picker()->view()) : nullptr;
  }
  // Mirrors child(): the view is index 0, and anything else is -1.
  int indexOfChild(const QAccessibleInterface* child) const override {
    return child && picker()->view() && child->object() == picker()->view() ? 0 : -1;
  }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  QStringList actionNames() const override {
    return {QAccessibleActionInterface::showMenuAction(), QAccessibleActionInterface::pressAction()};
  }
  // Both actions toggle the list, so a second call closes it again; other actions go to the base
  // class.
  void doAction(const QString& action) override {
    if (action != QAccessibleActionInterface::showMenuAction() &&
        action != QAccessibleActionInterface::pressAction())
      return QAccessibleWidget::doAction(action);
    if (picker()->view()->isVisible())
      picker()->hidePopup();
    else
      picker()->showPopup();
  }
  QStringList keyBindingsForAction(const QString&) const override { return {}; }

 private:
  // The constructor accepts only a QComboBox, which is what makes this cast valid.
  QComboBox* picker() const { return static_cast<QComboBox*>(widget()); }
};

QAccessibleInterface* namedPickerFactory(const QString&, QObject* object) {
  auto* picker = qobject_cast<QComboBox*>(object);
  // Editable pickers are left to other factories, even when marked.
  if (picker && !picker->isEditable() && picker->property(namedProperty).toBool())
    return new NamedPicker(picker);
  return nullptr;
}

}  // namespace

void nameByLabel(QComboBox* picker) {
  static const bool installed = [] {
    QAccessible::installFactory(namedPickerFactory);
    return true;
  }();
  (void)installed;
  // A second connection would tell every change twice.
  if (picker->property(namedProperty).toBool()) return;
  // Set before the query below, which may itself build the interface and must find the mark.
  picker->setProperty(namedProperty, true);
  // The picker is also the context object, so the connection ends before the captured pointer
  // could dangle.
  QObject::connect(picker, &QComboBox::currentIndexChanged, picker, [picker] {
    QAccessibleEvent changed(picker, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&changed);
  });
  // An interface made before now is dropped; the next request makes this one.
  if (QAccessibleInterface* made = QAccessible::queryAccessibleInterface(picker);
      made && !dynamic_cast<NamedPicker*>(made))
    QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
}

}  // namespace quenlo::app
