// Things in a file's place that no reader may open as its file: a FIFO
// (open() would wait for a writer for good), a folder, a link to /dev/zero
// (bytes without end) and a regular file over the reader's size limit.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace quenlo::app::testing {

enum class Irregular { fifo, folder, deviceLink, oversized };
inline constexpr Irregular kIrregulars[] = {Irregular::fifo, Irregular::folder, Irregular::deviceLink,
                                            Irregular::oversized};

inline const char* describe(Irregular kind) {
  switch (kind) {
    case Irregular::fifo:
      return "a FIFO";
    case Irregular::folder:
      return "a folder";
    case Irregular::deviceLink:
      return "a link to /dev/zero";
    case Irregular::oversized:
      return "an oversized file";
  }
  return "";
}

// Puts `kind` at `path`, its folder made first; `oversized` holds the bytes
// of the oversized file.
inline ::testing::AssertionResult placeIrregular(Irregular kind, const QString& path,
                                                 const QByteArray& oversized = {}) {
  const QByteArray name = QFile::encodeName(path);
  if (!QDir().mkpath(QFileInfo(path).absolutePath())) return ::testing::AssertionFailure() << "no folder";
  bool made = false;
  switch (kind) {
    case Irregular::fifo:
      made = ::mkfifo(name.constData(), 0600) == 0;
      break;
    case Irregular::folder:
      made = QDir().mkpath(path);
      break;
    case Irregular::deviceLink:
      made = ::symlink("/dev/zero", name.constData()) == 0;
      break;
    case Irregular::oversized: {
      QFile file(path);
      made = file.open(QIODevice::WriteOnly) && file.write(oversized) == oversized.size();
      break;
    }
  }
  if (!made) return ::testing::AssertionFailure() << "could not make " << describe(kind) << " at " << name.constData();
  return ::testing::AssertionSuccess();
}

// Whether `path` is still what placeIrregular made there (the folder empty,
// the oversized file not written over).
inline ::testing::AssertionResult isUnchanged(Irregular kind, const QString& path, const QByteArray& oversized = {}) {
  struct stat st {};
  if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return ::testing::AssertionFailure() << "gone";
  bool same = false;
  switch (kind) {
    case Irregular::fifo:
      same = S_ISFIFO(st.st_mode);
      break;
    case Irregular::folder:
      same = S_ISDIR(st.st_mode) && QDir(path).isEmpty();
      break;
    case Irregular::deviceLink:
      same = S_ISLNK(st.st_mode) && QFile::symLinkTarget(path) == QStringLiteral("/dev/zero");
      break;
    case Irregular::oversized: {
      QFile file(path);
      same = S_ISREG(st.st_mode) && file.open(QIODevice::ReadOnly) && file.readAll() == oversized;
      break;
    }
  }
  if (!same) return ::testing::AssertionFailure() << describe(kind) << " was changed";
  return ::testing::AssertionSuccess();
}

}  // namespace quenlo::app::testing
