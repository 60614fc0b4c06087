#include "render/viewport/reduce_motion.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QVariant>

#include <optional>
#include <utility>

namespace quenlo::render {
namespace {

// A portal that is running answers at once; this only bounds a stuck one.
constexpr int portalTimeoutMs = 250;

ReduceMotionProvider& provider() {
  static ReduceMotionProvider current = desktopReducesMotion;
  return current;
}

// The portal's value of the key through `method` ("ReadOne", or "Read" of
// older portals, which wraps the value once more).
std::optional<QVariant> portalValue(const QString& method) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return std::nullopt;
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.portal.Desktop"), QStringLiteral("/org/freedesktop/portal/desktop"),
      QStringLiteral("org.freedesktop.portal.Settings"), method);
  call << QStringLiteral("org.gnome.desktop.interface") << QStringLiteral("enable-animations");
  // A portal that is not running is not started for this.
  call.setAutoStartService(false);
  const QDBusMessage reply = bus.call(call, QDBus::Block, portalTimeoutMs);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;
  QVariant value = reply.arguments().constFirst();
  for (int depth = 0; depth < 4 && value.metaType() == QMetaType::fromType<QDBusVariant>(); ++depth)
    value = value.value<QDBusVariant>().variant();
  return value;
}

}  // namespace

bool reduceMotion() {
  const ReduceMotionProvider& p = provider();
  return p && p();
}

bool desktopReducesMotion() {
  std::optional<QVariant> value = portalValue(QStringLiteral("ReadOne"));
  if (!value) value = portalValue(QStringLiteral("Read"));
  if (!value || value->metaType() != QMetaType::fromType<bool>()) return false;
  return !value->toBool();
}

ScopedReduceMotion::ScopedReduceMotion(ReduceMotionProvider replacement)
    : saved_(std::exchange(provider(), std::move(replacement))) {}

ScopedReduceMotion::~ScopedReduceMotion() { provider() = std::move(saved_); }

}  // namespace quenlo::render
