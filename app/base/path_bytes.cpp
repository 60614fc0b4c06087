/*
 * Converts paths between file system bytes, display text and the form kept in settings. Display
 * text may lose bytes, so it is not for opening files; storedPathText() and pathFromStoredText()
 * are the pair that brings the bytes back.
 */
#include "app/base/path_bytes.h"

#include <QFile>

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <vector>

namespace quenlo::app {

namespace {

constexpr char kStoredPrefix[] = "file://";

}  // namespace

QByteArray absolutePathBytes(const QByteArray& path) {
  if (path.startsWith('/')) return path;
  std::vector<char> folder(PATH_MAX);
  while (getcwd(folder.data(), folder.size()) == nullptr) {
    // A working folder deeper than PATH_MAX: a larger buffer, within reason.
    if (errno != ERANGE || folder.size() >= 1 << 20) return path;
    folder.resize(folder.size() * 2);
  }
  QByteArray absolute(folder.data());
  // Only the root folder already ends in a slash; this avoids "//a.stl" there.
  if (!absolute.endsWith('/')) absolute += '/';
  return absolute + path;
}

QList<QByteArray> pathBytes(const QStringList& paths) {
  QList<QByteArray> bytes;
  bytes.reserve(paths.size());
  for (const QString& path : paths) bytes << QFile::encodeName(path);
  return bytes;
}

QString pathText(const QByteArray& path) {
  QString text = QFile::decodeName(path);
  text.replace(QChar(u'\0'), QStringLiteral("\\0"));
  return text;
}

QString fileNameText(const QByteArray& path) {
  const qsizetype nul = path.indexOf('\0');
  // A start of -1 searches from the end; otherwise the search runs backwards from the NUL, so
  // slashes after it are ignored.
  const qsizetype slash = path.lastIndexOf('/', nul < 0 ? -1 : nul);
  return pathText(path.mid(slash + 1));
}

// A byte that is not UTF-8 decodes to U+FFFD, which encodes to different bytes, so the round trip
// fails.
bool isTextPath(const QByteArray& path) { return QFile::encodeName(QFile::decodeName(path)) == path; }

QString storedPathText(const QByteArray& path) {
  if (isTextPath(path)) return QFile::decodeName(path);
  return QLatin1String(kStoredPrefix) + QString::fromLatin1(path.toPercentEncoding("/"));
}

QByteArray pathFromStoredText(const QString& text) {
  const QLatin1String prefix(kStoredPrefix);
  // Only an address of ours: the prefix, then an absolute path in ASCII.
  bool ours = text.startsWith(prefix) && text.size() > prefix.size() && text[prefix.size()] == u'/';
  // Percent-encoding yields only ASCII, so text with any other character was not encoded here and
  // is taken as a plain path.
  for (qsizetype i = prefix.size(); ours && i < text.size(); ++i) ours = text[i].unicode() < 0x80;
  if (!ours) return QFile::encodeName(text);
  return QByteArray::fromPercentEncoding(text.mid(prefix.size()).toLatin1());
}

}  // namespace quenlo::app
