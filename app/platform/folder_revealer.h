// Shows a file in the user's file manager.
//
// Calls org.freedesktop.FileManager1.ShowItems with the file's fully
// encoded file URI on the given bus, asynchronously, with a limit of
// kRevealTimeout. With no such service, an error reply or no reply within
// the limit, the containing folder is opened instead (openFolder). reveal()
// returns at once; the GUI thread never waits for the file manager.
//
// Paths are the bytes the file system names them by (app/base/path_bytes.h):
// the URIs carry those bytes percent-encoded, so a name that is not UTF-8
// (caf\xe9.stl) reaches the file manager as caf%E9.stl.
#pragma once

#include <QByteArray>
#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>

namespace quenlo::app {

inline constexpr std::chrono::milliseconds kRevealTimeout{2000};

class FolderRevealer : public QObject {
  Q_OBJECT

 public:
  FolderRevealer(QDBusConnection bus, std::function<void(const QUrl&)> openFolder,
                 std::chrono::milliseconds timeout = kRevealTimeout, QObject* parent = nullptr);

  void reveal(const QByteArray& path);

  // "file:///a%20b%23%C3%A9.stl": the absolute path as a file URI with every
  // byte outside the unreserved set and "/" percent-encoded.
  static QString fileUri(const QByteArray& path);
  // The URL of the folder that holds `path` (its absolute form), encoded
  // the same way.
  static QUrl folderUrl(const QByteArray& path);
  // The path bytes of a file URL made by folderUrl.
  static QByteArray folderPath(const QUrl& folder);

 signals:
  // After each reveal: true when the file manager answered the call, false
  // when the folder was opened instead.
  void revealed(const QByteArray& path, bool byFileManager);

 private:
  void openContainingFolder(const QByteArray& path);

  QDBusConnection bus_;
  std::function<void(const QUrl&)> openFolder_;
  std::chrono::milliseconds timeout_;
};

}  // namespace quenlo::app
