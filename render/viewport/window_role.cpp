/*
 * Marks a widget with a dynamic property, which an accessibility factory installed for the whole
 * process reads to give it the window role.
 */
#include "render/viewport/window_role.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QWidget>

namespace quenlo::render {
namespace {

const char* const windowRoleProperty = "quenloWindowRole";

QAccessibleInterface* windowFactory(const QString&, QObject* object) {
  auto* widget = qobject_cast<QWidget*>(object);
  if (widget && widget->property(windowRoleProperty).toBool())
    return new QAccessibleWidget(widget, QAccessible::Window);
  // Null passes the object on to Qt's other factories, so unmarked widgets keep their usual
  // interface.
  return nullptr;
}

}  // namespace

void exposeAsWindow(QWidget* window) {
  // The static initializer runs once, so later calls add no second factory.
  static const bool installed = [] {
    QAccessible::installFactory(windowFactory);
    return true;
  }();
  (void)installed;
  // Must precede the query below, which can itself create the interface through windowFactory.
  window->setProperty(windowRoleProperty, true);
  // An interface made before now is dropped; the next request makes the window's.
  if (QAccessibleInterface* made = QAccessible::queryAccessibleInterface(window);
      made && made->role() != QAccessible::Window)
    QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
}

}  // namespace quenlo::render
