/*
 * Decides which paths may be opened and turns them into canonical ones. Dropped addresses become
 * byte paths first; a path is then checked either strictly, with just a yes or no, or leniently,
 * with a reason for each refusal. Both checks use stat() before canonicalPath(), so folders and
 * devices are turned away before links are resolved.
 */
#include "app/base/model_files.h"

#include <QFile>
#include <QMimeData>
#include <QUrl>

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "app/base/path_bytes.h"

namespace quenlo::app {

namespace {

QString systemMessage(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// The path with links, "." and ".." resolved; nothing when that fails.
std::optional<QByteArray> canonicalPath(const QByteArray& path) {
  // Given a null buffer, realpath() allocates the result with malloc, hence std::free as the
  // deleter.
  const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.constData(), nullptr), &std::free);
  if (!resolved) return std::nullopt;
  return QByteArray(resolved.get());
}

}  // namespace

const QStringList& modelFileExtensions() {
  static const QStringList extensions{QStringLiteral("stl"), QStringLiteral("obj"), QStringLiteral("ply"),
                                      QStringLiteral("3mf"), QStringLiteral("zip")};
  return extensions;
}

bool hasModelExtension(const QString& path) {
  // Cutting at the last slash first keeps a dot in a folder name from counting: "/a.stl/model"
  // leaves "model", which has no extension.
  const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  if (dot < 0) return false;
  return modelFileExtensions().contains(name.mid(dot + 1).toLower());
}

std::optional<QByteArray> openableModelFile(const QByteArray& path) {
  if (path.isEmpty() || path.contains('\0') || !hasModelExtension(QFile::decodeName(path)))
    return std::nullopt;
  struct stat info {};
  if (stat(path.constData(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return canonicalPath(path);
}

ExplicitOpen explicitlyOpenableFile(const QByteArray& path) {
  // C calls read a path only up to its first NUL, so without this test "/m/a.stl\0x" would open
  // "/m/a.stl".
  if (path.contains('\0')) return {std::nullopt, QStringLiteral("It is not a file path: it holds a NUL byte.")};
  if (path.isEmpty()) return {std::nullopt, systemMessage(ENOENT)};
  struct stat info {};
  if (stat(path.constData(), &info) != 0) return {std::nullopt, systemMessage(errno)};
  if (S_ISDIR(info.st_mode)) return {std::nullopt, QStringLiteral("It is a folder, not a file.")};
  if (!S_ISREG(info.st_mode)) return {std::nullopt, QStringLiteral("It is not a regular file.")};
  const std::optional<QByteArray> canonical = canonicalPath(path);
  // When realpath() fails there is no buffer to free, so errno still holds its reason here.
  if (!canonical) return {std::nullopt, systemMessage(errno)};
  return {canonical, QString()};
}

QList<QByteArray> droppedLocalPaths(const QMimeData& data) {
  QList<QByteArray> paths;
  for (const QUrl& url : data.urls()) {
    if (!url.isLocalFile()) continue;
    // The address's own bytes: decoding it to text would turn a name that
    // is not UTF-8 into another name.
    if (url.host().isEmpty())
      paths << QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
    else
      paths << QFile::encodeName(url.toLocalFile());
  }
  return paths;
}

}  // namespace quenlo::app
