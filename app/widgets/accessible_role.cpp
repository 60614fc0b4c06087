/*
 * Stores the wanted role as a dynamic property on the widget; a factory, installed by the first
 * call, reads it whenever Qt builds that widget's accessible interface.
 */
#include "app/widgets/accessible_role.h"

#include <QAccessibleWidget>
#include <QVariant>
#include <QWidget>

namespace quenlo::app {
namespace {

constexpr const char* roleProperty = "quenloAccessibleRole";

QAccessibleInterface* roleFactory(const QString&, QObject* object) {
  auto* widget = qobject_cast<QWidget*>(object);
  if (!widget) return nullptr;
  const QVariant role = widget->property(roleProperty);
  // A widget without the property gets nullptr, which leaves it to Qt's other factories.
  if (!role.isValid()) return nullptr;
  return new QAccessibleWidget(widget, static_cast<QAccessible::Role>(role.toInt()));
}

}  // namespace

void setAccessibleRole(QWidget* widget, QAccessible::Role role) {
  static const bool installed = [] {
    QAccessible::installFactory(roleFactory);
    return true;
  }();
  (void)installed;
  // Set before the query below, since that query may itself build the interface and must find the
  // role.
  widget->setProperty(roleProperty, static_cast<int>(role));
  // An interface made before (setting a name announces the widget) is made
  // again, with the role.
  if (!QAccessible::isActive()) return;
  if (QAccessibleInterface* made = QAccessible::queryAccessibleInterface(widget); made && made->role() != role)
    QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
}

}  // namespace quenlo::app
