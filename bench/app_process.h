// What the launch tools share: an environment with runtime and config
// folders of its own for a started quenlo, and the resident memory of
// another process read from /proc (its VmRSS, its peak VmHWM and the part
// mapped from Mesa's libraries, file-backed, by name).
#pragma once

#include <QByteArray>
#include <QFile>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace benchproc {

// The system environment with XDG_RUNTIME_DIR and XDG_CONFIG_HOME in the
// given folders (the runtime folder made private).
inline QProcessEnvironment isolatedEnvironment(const QTemporaryDir& runtime,
                                               const QTemporaryDir& config) {
  chmod(QFile::encodeName(runtime.path()).constData(), 0700);
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
  env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
  return env;
}

struct Resident {
  long totalKb = 0;
  long mesaKb = 0;
  long peakKb = 0;
};

inline Resident resident(qint64 pid) {
  Resident r;
  QFile status(QStringLiteral("/proc/%1/status").arg(pid));
  if (status.open(QIODevice::ReadOnly)) {
    for (const QByteArray& line : status.readAll().split('\n')) {
      if (line.startsWith("VmRSS:")) r.totalKb = line.mid(6).trimmed().split(' ').first().toLong();
      if (line.startsWith("VmHWM:")) r.peakKb = line.mid(6).trimmed().split(' ').first().toLong();
    }
  }
  QFile smaps(QStringLiteral("/proc/%1/smaps").arg(pid));
  if (smaps.open(QIODevice::ReadOnly)) {
    bool mesa = false;
    for (const QByteArray& line : smaps.readAll().split('\n')) {
      if (!line.isEmpty() && QByteArray("0123456789abcdef").contains(line[0]) && line.contains('-')) {
        mesa = line.contains("_dri.so") || line.contains("libgallium") || line.contains("libLLVM") ||
               line.contains("libGLX_mesa") || line.contains("libglapi") || line.contains("libEGL_mesa");
      } else if (mesa && line.startsWith("Rss:")) {
        r.mesaKb += line.mid(4).trimmed().split(' ').first().toLong();
      }
    }
  }
  return r;
}

}  // namespace benchproc
