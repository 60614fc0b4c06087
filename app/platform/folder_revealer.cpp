#include "app/platform/folder_revealer.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QFileInfo>
#include <QStringList>

namespace quenlo::app {

FolderRevealer::FolderRevealer(QDBusConnection bus, std::function<void(const QUrl&)> openFolder,
                               std::chrono::milliseconds timeout, QObject* parent)
    : QObject(parent), bus_(std::move(bus)), openFolder_(std::move(openFolder)), timeout_(timeout) {}

QString FolderRevealer::fileUri(const QString& path) {
  return QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toString(QUrl::FullyEncoded);
}

void FolderRevealer::reveal(const QString& path) {
  if (!bus_.isConnected()) {
    openContainingFolder(path);
    return;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
  // The items, then the startup notification id (none).
  call << QStringList{fileUri(path)} << QString();
  const QDBusPendingCall pending = bus_.asyncCall(call, static_cast<int>(timeout_.count()));
  auto* watcher = new QDBusPendingCallWatcher(pending, this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, path](QDBusPendingCallWatcher* w) {
    const bool failed = w->isError();
    w->deleteLater();
    if (failed) {
      openContainingFolder(path);
      return;
    }
    emit revealed(path, true);
  });
}

void FolderRevealer::openContainingFolder(const QString& path) {
  if (openFolder_) openFolder_(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
  emit revealed(path, false);
}

}  // namespace quenlo::app
