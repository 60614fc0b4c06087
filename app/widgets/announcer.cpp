/*
 * Keeps an area's message in a child object of the area and tells accessibility clients when it
 * changes. That child is also the mark: the factory, the interface and the free functions all find
 * it by walking the area's children. An area without the child ignores announce, so
 * markAsNotification has to come first.
 */
#include "app/widgets/announcer.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QTimer>
#include <QWidget>

namespace quenlo::app {
namespace {

// How long a changed message of an area on screen rests before it is told.
constexpr int restMs = 400;

// Owned by its area, so the timer goes when the area does.
class Notification final : public QObject {
 public:
  explicit Notification(QWidget* area) : QObject(area), area_(area) {
    rest_.setSingleShot(true);
    rest_.setInterval(restMs);
    connect(&rest_, &QTimer::timeout, this, &Notification::tellShown);
  }

  QString message() const { return message_; }

  void set(const QString& message) {
    if (message == message_) return;
    message_ = message;
    QAccessibleEvent named(area_, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&named);
    // Starting a running timer begins the wait again: changes at 0, 300 and 600 ms lead to one
    // telling, at 1000 ms.
    if (area_->isVisible() && !message_.isEmpty()) rest_.start();
  }

 private:
  void tellShown() {
    // The area may have been hidden during the wait.
    if (!area_->isVisible()) return;
    QAccessibleEvent shown(area_, QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&shown);
  }

  QWidget* area_;
  QString message_;
  QTimer rest_;
};

// A plain class has no meta-object of its own to find it by.
Notification* notificationOf(const QObject* object) {
  if (!object) return nullptr;
  // Looks at direct children only, so a marked area inside another does not mark the outer one.
  for (QObject* child : object->children())
    if (auto* n = dynamic_cast<Notification*>(child)) return n;
  return nullptr;
}

class NotificationAccessible final : public QAccessibleWidget {
 public:
  explicit NotificationAccessible(QWidget* area) : QAccessibleWidget(area, QAccessible::Notification) {}

  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name)
      if (Notification* n = notificationOf(widget())) return n->message();
    return QAccessibleWidget::text(t);
  }
};

QAccessibleInterface* notificationFactory(const QString&, QObject* object) {
  auto* area = qobject_cast<QWidget*>(object);
  if (area && notificationOf(area)) return new NotificationAccessible(area);
  return nullptr;
}

}  // namespace

void markAsNotification(QWidget* area) {
  static const bool installed = [] {
    QAccessible::installFactory(notificationFactory);
    return true;
  }();
  (void)installed;
  // A second call keeps the existing object and its message.
  if (notificationOf(area)) return;
  // Made before the query below, so that notificationFactory already recognises the area.
  new Notification(area);
  // An interface made before now is dropped; the next request makes this one.
  if (QAccessibleInterface* made = QAccessible::queryAccessibleInterface(area);
      made && !dynamic_cast<NotificationAccessible*>(made))
    QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
}

void announce(QWidget* area, const QString& message) {
  if (Notification* n = notificationOf(area)) n->set(message);
}

QString notificationMessage(const QWidget* area) {
  const Notification* n = notificationOf(area);
  return n ? n->message() : QString();
}

}  // namespace quenlo::app
