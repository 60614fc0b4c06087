#include "app/base/model_files.h"

#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace quenlo::app {

const QStringList& modelFileExtensions() {
  static const QStringList extensions{QStringLiteral("stl"), QStringLiteral("obj"), QStringLiteral("ply"),
                                      QStringLiteral("3mf"), QStringLiteral("zip")};
  return extensions;
}

bool hasModelExtension(const QString& path) {
  const QString name = QFileInfo(path).fileName();
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  if (dot < 0) return false;
  return modelFileExtensions().contains(name.mid(dot + 1).toLower());
}

std::optional<QString> openableModelFile(const QString& path) {
  if (path.isEmpty() || !hasModelExtension(path)) return std::nullopt;
  struct stat info {};
  if (stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode))
    return std::nullopt;
  const QString canonical = QFileInfo(path).canonicalFilePath();
  if (canonical.isEmpty()) return std::nullopt;
  return canonical;
}

ExplicitOpen explicitlyOpenableFile(const QString& path) {
  if (path.isEmpty()) return {std::nullopt, QString::fromLocal8Bit(std::strerror(ENOENT))};
  struct stat info {};
  if (stat(QFile::encodeName(path).constData(), &info) != 0)
    return {std::nullopt, QString::fromLocal8Bit(std::strerror(errno))};
  if (S_ISDIR(info.st_mode)) return {std::nullopt, QStringLiteral("It is a folder, not a file.")};
  if (!S_ISREG(info.st_mode)) return {std::nullopt, QStringLiteral("It is not a regular file.")};
  const QString canonical = QFileInfo(path).canonicalFilePath();
  if (canonical.isEmpty()) return {std::nullopt, QString::fromLocal8Bit(std::strerror(ENOENT))};
  return {canonical, QString()};
}

QStringList droppedLocalPaths(const QMimeData& data) {
  QStringList paths;
  for (const QUrl& url : data.urls())
    if (url.isLocalFile()) paths << url.toLocalFile();
  return paths;
}

}  // namespace quenlo::app
