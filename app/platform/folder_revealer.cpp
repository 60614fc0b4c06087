/*
 * Turns path bytes into percent-encoded file URIs and asks the file manager over D-Bus to show
 * them. reveal() sends the call and a watcher takes the reply; a bus that is not connected, or an
 * error reply, leads to openContainingFolder(). Both ways end in the revealed signal, which on an
 * unconnected bus is emitted before reveal() returns.
 */
#include "app/platform/folder_revealer.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QStringList>

#include "app/base/path_bytes.h"

namespace quenlo::app {
namespace {

QByteArray fileUriBytes(const QByteArray& absolute) {
  return QByteArrayLiteral("file://") + absolute.toPercentEncoding("/");
}

// The folder part of an absolute path: "/" for a file at the root.
QByteArray containingFolder(const QByteArray& absolute) {
  const qsizetype slash = absolute.lastIndexOf('/');
  // "/m/a.stl" has its last slash at 2 and gives "/m"; "/a.stl" has it at 0, where left(0) would
  // be empty.
  return slash <= 0 ? QByteArrayLiteral("/") : absolute.left(slash);
}

}  // namespace

FolderRevealer::FolderRevealer(QDBusConnection bus, std::function<void(const QUrl&)> openFolder,
                               std::chrono::milliseconds timeout, QObject* parent)
    : QObject(parent), bus_(std::move(bus)), openFolder_(std::move(openFolder)), timeout_(timeout) {}

QString FolderRevealer::fileUri(const QByteArray& path) {
  return QString::fromLatin1(fileUriBytes(absolutePathBytes(path)));
}

QUrl FolderRevealer::folderUrl(const QByteArray& path) {
  return QUrl::fromEncoded(fileUriBytes(containingFolder(absolutePathBytes(path))), QUrl::StrictMode);
}

QByteArray FolderRevealer::folderPath(const QUrl& folder) {
  // The escapes must still be in place here: %E9 becomes the single byte again without passing
  // through UTF-8 text.
  return QByteArray::fromPercentEncoding(folder.path(QUrl::FullyEncoded).toLatin1());
}

void FolderRevealer::reveal(const QByteArray& path) {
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
  // As a child of this object the watcher goes with it, so a late reply never reaches a destroyed
  // revealer.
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

void FolderRevealer::openContainingFolder(const QByteArray& path) {
  if (openFolder_) openFolder_(folderUrl(path));
  emit revealed(path, false);
}

}  // namespace quenlo::app
